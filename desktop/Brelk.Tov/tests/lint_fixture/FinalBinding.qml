import QtQuick
import Brelk.LintFixture

// Binds a FINAL member: compiles, so the gate has nothing to say about this file.
Item {
    id: root
    required property LintProbe probe
    property string shown: root.probe.sealed
}
