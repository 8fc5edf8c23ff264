/* One source compiled as if it were a floor's own, including one header (FLOOR_CHECK_HEADER,
 * defined per case in CMakeLists.txt): it builds when the header lies on the floor's path, and
 * fails for want of the file when the header belongs to a floor above or beside. */
#include FLOOR_CHECK_HEADER

int floor_check_marker;
