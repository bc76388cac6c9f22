// What the door's side does the same way on every platform.
#include "programs/common/door_line.h"

namespace door {

void closeDoorSide(DoorEnds& ends) {
    closeIfOpen(ends.doorInput);
    closeIfOpen(ends.doorOutput);
    closeIfOpen(ends.doorErrors);
}

void closeOurSide(DoorEnds& ends) {
    closeIfOpen(ends.toDoor);
    closeIfOpen(ends.fromDoor);
    closeIfOpen(ends.errors);
}

}  // namespace door
