// Drives, current directories and DOS path translation (see drives.h).
#include "dupscan/dos/drives.h"

namespace dos {

void reset() {}
int getdisk() {
    return 2;
}
int setdisk(int) {
    return 3;
}
int drivecount() {
    return 3;
}
bool drivemapped(int drive) {
    return drive == 2;
}
const std::string& driveroot(int) {
    static const std::string none;
    return none;
}
int getcurdir(int drive, char* dir) {
    return getcurdir(drive, dir, MAXDIR);
}
int getcurdir(int, char* dir, int) {
    dir[0] = 0;
    return 0;
}
int hostpath(const char* dospath, std::string& host, int* drive) {
    host = dospath;
    if (drive)
        *drive = 2;
    return 0;
}
int samefile(const char*, const char*) {
    return 0;
}

} // namespace dos
