import QtQuick
import QtQuick.Controls
import Fixture.Theme
// A module the program does not declare is a problem, not a pass.
import Fixture.Missing

Item {}
