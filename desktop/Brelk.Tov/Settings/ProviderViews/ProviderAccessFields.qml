import QtQuick
import Brelk as Styled
import Brelk.Navigation
import Brelk.Theme
import Brelk.ProviderViews

// The fields of an access form: name and address of a custom endpoint or local server, the
// kind's parameter, the key, the key found in the environment, and the consent to plain HTTP
// to another computer. Enter in any of its boxes asks for the check (`verify`), unless one
// runs (`busy`): then the key is left unhandled.
//
// The key box shows "●" for every character and holds nothing else: the typed key is written to
// the form and read nowhere else.
Column {
    id: fields

    property ProviderAccessForm form: null
    property bool busy: false

    signal verify()
    signal ownKey()

    // Return or Enter in a field checks the access; whether the key was taken (it is left
    // unhandled while a check runs).
    function accessKey(): bool {
        var taken = !fields.busy
        if (taken) fields.verify()
        return taken
    }

    spacing: 5

    TText {
        text: Tov.text("Name")
        visible: fields.form !== null && fields.form.custom
    }
    Styled.TextField {
        width: fields.width
        Keys.onReturnPressed: event => event.accepted = fields.accessKey()
        Keys.onEnterPressed: event => event.accepted = fields.accessKey()
        objectName: "NameBox"
        text: fields.form ? fields.form.name : ""
        placeholderText: Tov.text("ConnectionNameExample")
        visible: fields.form !== null && fields.form.custom
        Accessible.name: Tov.text("Name")
        onTextEdited: if (fields.form) fields.form.name = text
    }
    TText {
        text: Tov.text("Address")
        visible: fields.form !== null && fields.form.hasAddress
    }
    Styled.TextField {
        width: fields.width
        Keys.onReturnPressed: event => event.accepted = fields.accessKey()
        Keys.onEnterPressed: event => event.accepted = fields.accessKey()
        objectName: "AddressBox"
        text: fields.form ? fields.form.address : ""
        placeholderText: Tov.text("AddressExample")
        visible: fields.form !== null && fields.form.hasAddress
        Accessible.name: Tov.text("Address")
        onTextEdited: if (fields.form) fields.form.address = text
    }
    TText {
        text: fields.form ? fields.form.parameterLabel : ""
        visible: fields.form !== null && fields.form.hasParameter
    }
    Styled.TextField {
        width: fields.width
        Keys.onReturnPressed: event => event.accepted = fields.accessKey()
        Keys.onEnterPressed: event => event.accepted = fields.accessKey()
        objectName: "ParameterBox"
        text: fields.form ? fields.form.parameter : ""
        visible: fields.form !== null && fields.form.hasParameter
        Accessible.name: fields.form ? fields.form.parameterLabel : ""
        onTextEdited: if (fields.form) fields.form.parameter = text
    }
    TText {
        text: fields.form ? fields.form.keyLabel : ""
        visible: fields.form !== null && fields.form.hasKey
    }
    // The key box holds a "●" for each character of the key and never the key itself, so no
    // text, event or accessible reading of it carries the key.
    TSecretField {
        id: keyBox
        objectName: "KeyBox"
        width: fields.width
        visible: fields.form !== null && fields.form.hasKey
        secret: fields.form ? fields.form.secret : ""
        Accessible.name: fields.form ? fields.form.keyLabel : ""
        Keys.onReturnPressed: event => event.accepted = fields.accessKey()
        Keys.onEnterPressed: event => event.accepted = fields.accessKey()
        onSecretEdited: (secret) => { if (fields.form) fields.form.secret = secret }
        // A new form starts with the check box as it says.
        Connections {
            target: fields
            function onFormChanged() {
                allowHttp.checked = fields.form ? fields.form.allowHttp : false
            }
        }
    }
    TText {
        classes: ["muted"]
        text: fields.form ? fields.form.storageHint : ""
        width: fields.width
        wrapMode: Text.Wrap
        visible: fields.form !== null && fields.form.hasKey
    }
    TText {
        classes: ["muted"]
        text: Tov.text("TheLocalServerDoesNotNeed")
        width: fields.width
        wrapMode: Text.Wrap
        visible: fields.form !== null && fields.form.local
    }
    Column {
        width: fields.width
        spacing: 4
        visible: fields.form !== null && fields.form.useEnvironment
        TText {
            classes: ["running"]
            text: fields.form ? fields.form.environmentMessage : ""
            width: parent.width
            wrapMode: Text.Wrap
        }
        Styled.Button {
            classes: ["quiet"]
            text: Tov.text("ReplaceEnvironmentKey")
            onClicked: fields.ownKey()
        }
    }
    Styled.CheckBox {
        id: allowHttp
        objectName: "AllowHttp"
        width: fields.width
        visible: fields.form !== null && fields.form.warnHttp
        Accessible.name: Tov.text("AllowInsecureHttpWarning")
        onToggled: if (fields.form) fields.form.allowHttp = allowHttp.checked
        contentItem: TText {
            leftPadding: allowHttp.indicator.width + allowHttp.spacing
            classes: ["asking"]
            text: Tov.text("AllowInsecureHttpWarning")
            wrapMode: Text.Wrap
            verticalAlignment: Text.AlignVCenter
            Accessible.ignored: true
        }
    }
}
