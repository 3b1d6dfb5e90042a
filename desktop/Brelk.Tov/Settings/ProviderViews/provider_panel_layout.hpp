#pragma once

// How the providers panel reflows with its width. The panel stacks its two cards below 580
// (the connections card on top, short, its tiles flowing in a row); a width of 0 or less is a
// panel not laid out yet and keeps the mode it had. The wizard's step header shows one column
// per 112 units, 1 to 3; the catalogue and the model list are `narrow` below 430.
//
//     ProviderPanelLayout { id: layout; width: panel.width }   // layout.stacked
//     layout.stepColumns(header.width)                         // 1, 2 or 3
//     layout.narrow(list.width)
//
// Interface thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>

namespace brelk::desktop {

class ProviderPanelLayout : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double width READ width WRITE setWidth NOTIFY widthChanged FINAL)
    Q_PROPERTY(bool stacked READ stacked NOTIFY stackedChanged FINAL)

  public:
    static constexpr double kStackBelow = 580;
    static constexpr double kStepWidth = 112;
    static constexpr double kNarrowBelow = 430;

    using QObject::QObject;

    // The mode after a size change to `width`: stacked below 580; a width of 0 or less (or
    // not a number) leaves `stacked` as it was.
    static bool UpdateLayoutMode(double width, bool stacked);
    // The step header's columns: width / 112 truncated, limited to 1..3 (not a number: 1).
    static int StepColumns(double width);
    // Narrower than 430.
    static bool Narrow(double width);

    double width() const noexcept { return width_; }
    void setWidth(double width);
    bool stacked() const noexcept { return stacked_; }

    Q_INVOKABLE int stepColumns(double width) const { return StepColumns(width); }
    Q_INVOKABLE bool narrow(double width) const { return Narrow(width); }

  signals:
    void widthChanged();
    void stackedChanged();

  private:
    double width_ = 0;
    bool stacked_ = false;
};

}  // namespace brelk::desktop
