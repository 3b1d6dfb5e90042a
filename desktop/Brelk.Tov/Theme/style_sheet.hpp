#pragma once

// The control style sheet: the program's numbered styles as one ordered table, and the looks
// they give an element. An element is described by its kind ("Button", "TextBlock", "Border",
// "PathIcon", ...), its style classes, its pseudo-states ("pointerover", "pressed", "disabled",
// "focus-visible", "focus", "checked", "open", "visible") and, for a named part of a control's
// template, the part's name. A condition on an enclosing element (a row under the pointer, the
// combo box an item belongs to) reaches the element as a state or class of its own:
// "row-pointerover", "row-focus-within", "row-selected"; a combo box item carries its box's
// classes. `resolve` applies every matching style in table order, so where two set one property the
// later wins; a nested style stands right after its parent. The section expander's styles come
// first, then the sheet's.
//
//     StyleSheet::resolve(u"Button", {"quiet", "primary"}, {}, {})
//         // {"background": transparent, "fontWeight": 600, "foreground": muted, ...}
//
// Values: colours (QColor, the palette's brushes resolved), numbers, texts (icon keys, "mono" or
// "interface" for "font", animation names) and booleans; a thickness becomes four numbers
// ("paddingLeft", "paddingTop", "paddingRight", "paddingBottom"; likewise "margin" and "border").

#include <QtQml/qqmlregistration.h>

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <span>
#include <vector>

#include "style_look.hpp"

namespace brelk::desktop::theme {

struct StyleSelector {
    QString kind;
    QStringList classes;      // all of them
    QStringList states;       // all of them; a property condition is a state "Name=Value"
    QString part;             // a named part of the control's template; empty for the control
    QStringList not_classes;  // none of them
    QStringList not_states;   // none of them ("disabled": only while enabled)
};

struct StyleSetter {
    QString property;
    QVariant value;
};

struct Style {
    int set = 1;  // 0: the section expander's styles, 1: the control style sheet
    int number = 0;
    std::vector<StyleSelector> selectors;  // alternatives: any of them
    std::vector<StyleSetter> setters;
};

struct StyleClass {
    const char* name;
    const char* kinds;
    std::vector<int> styles;
};

class StyleTable {
  public:
    // Every style, expander styles first, then the sheet in the order of its numbers.
    static std::span<const Style> styles();
    // The index of the style classes: each class, the kinds its styles name and their numbers.
    static std::span<const StyleClass> classes();
    static bool matches(const StyleSelector& selector, QStringView kind, const QStringList& classes,
                        const QStringList& states, QStringView part);
    // The numbers of the sheet's styles that apply, in order (expander styles as negative numbers).
    static std::vector<int> matching(QStringView kind, const QStringList& classes,
                                     const QStringList& states, QStringView part);
    static QVariantMap resolve(QStringView kind, const QStringList& classes,
                               const QStringList& states, QStringView part);
};

class StyleSheet : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    explicit StyleSheet(QObject* parent = nullptr) : QObject(parent) {}
    // The look of an element, memoised by its kind, classes, states and part.
    Q_INVOKABLE QVariantMap resolve(const QString& kind, const QStringList& classes,
                                    const QStringList& states, const QString& part = {});
    // The same look, typed.
    Q_INVOKABLE brelk::desktop::theme::StyleLook look(const QString& kind,
                                                      const QStringList& classes,
                                                      const QStringList& states,
                                                      const QString& part = {});

  private:
    QHash<QString, QVariantMap> looks_;
    QHash<QString, StyleLook> typed_;
};

}  // namespace brelk::desktop::theme
