import QtQuick
import Brelk.LintFixture

// Binds a member that is not FINAL: the binding cannot be compiled and the gate must fail on it.
Item {
    id: root
    required property LintProbe probe
    property string shown: root.probe.open
}
