// Tests are not counted.
import Fixture.Missing

Item {}
