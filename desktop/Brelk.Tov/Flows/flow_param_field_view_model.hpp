#pragma once

// One parameter of the inspected node: its declaration, the editor it resolves to, its
// choices and current text, and whether its visibility rule shows it. Setting the value
// reports the change: an emptied optional parameter as no value, a required one as "".
//
//     FlowParamFieldViewModel field(declaration, "true", [](auto name, auto value) { ... });
//     field.BoolValue();                   // true ("TRUE" too)
//     field.SetBoolValue(false);           // reports "false"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>

#include "brelk/core/node_definition.hpp"

namespace brelk::desktop {

class FlowParamFieldViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT FINAL)
    Q_PROPERTY(QString editor READ editorName CONSTANT FINAL)
    Q_PROPERTY(QStringList choices READ Choices CONSTANT FINAL)
    Q_PROPERTY(QString value READ Value WRITE SetValue NOTIFY valueChanged FINAL)
    Q_PROPERTY(bool isVisible READ IsVisible WRITE SetIsVisible NOTIFY isVisibleChanged FINAL)
    Q_PROPERTY(QString label READ Label CONSTANT FINAL)
    Q_PROPERTY(QString description READ Description CONSTANT FINAL)
    Q_PROPERTY(bool hasDescription READ HasDescription CONSTANT FINAL)
    Q_PROPERTY(bool isRequired READ IsRequired CONSTANT FINAL)
    Q_PROPERTY(bool isBool READ IsBool CONSTANT FINAL)
    Q_PROPERTY(bool boolValue READ BoolValue WRITE SetBoolValue NOTIFY boolValueChanged FINAL)
    Q_PROPERTY(bool isChoice READ IsChoice CONSTANT FINAL)
    Q_PROPERTY(bool isMultiline READ IsMultiline CONSTANT FINAL)
    Q_PROPERTY(bool isText READ IsText CONSTANT FINAL)
    Q_PROPERTY(QString passwordChar READ PasswordChar CONSTANT FINAL)

  public:
    using ChangeCallback =
        std::function<void(const std::string& name, const std::optional<std::string>& value)>;

    FlowParamFieldViewModel(core::ParameterDescriptor descriptor, QString value,
                            ChangeCallback onChange, QObject* parent = nullptr);

    // The declaration's editor unless Auto: then Choice with choices, Path for a Path
    // kind, else Text.
    static core::ParameterEditor ResolveEditor(const core::ParameterDescriptor& declaration);

    const core::ParameterDescriptor& Descriptor() const { return descriptor_; }
    core::ParameterEditor Editor() const { return editor_; }
    const QStringList& Choices() const { return choices_; }
    const QString& Value() const { return value_; }
    void SetValue(const QString& value);
    bool IsVisible() const { return is_visible_; }
    void SetIsVisible(bool value);

    QString Label() const;
    QString Description() const;
    bool HasDescription() const;
    bool IsRequired() const { return descriptor_.Required; }
    bool IsBool() const { return editor_ == core::ParameterEditor::Bool; }
    bool BoolValue() const {
        return value_.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    }
    void SetBoolValue(bool value) {
        SetValue(value ? QStringLiteral("true") : QStringLiteral("false"));
    }
    bool IsChoice() const {
        return editor_ == core::ParameterEditor::Choice && !choices_.isEmpty();
    }
    bool IsMultiline() const { return editor_ == core::ParameterEditor::Multiline; }
    bool IsText() const { return !IsBool() && !IsChoice() && !IsMultiline(); }
    // U+2022 for a secret, else empty (shown as typed).
    QString PasswordChar() const;

  signals:
    void valueChanged();
    void isVisibleChanged();
    void boolValueChanged();

  private:
    QString name() const { return QString::fromStdString(descriptor_.Name); }
    QString editorName() const;

    core::ParameterDescriptor descriptor_;
    core::ParameterEditor editor_;
    QStringList choices_;
    QString value_;
    bool is_visible_ = true;
    ChangeCallback on_change_;
};

}  // namespace brelk::desktop
