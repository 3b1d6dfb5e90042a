import QtQuick
// Runs back up: Theme is below Navigation, by the module's name and by its folder.
import Fixture.Navigation as Up
import "../Navigation"

Item {}
