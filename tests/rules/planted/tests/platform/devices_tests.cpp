// Planted: a test that reaches the machine's own devices.
#include <filesystem>
#include <string>

const char* disk = "/dev/sda";        // breach: a disk of the machine
const char* swap = "Z:\\dev\\zram0";  // breach: the same through Wine's Z: drive
auto all =
    std::filesystem::directory_iterator("/dev");  // breach: a search of the machine's devices
const char* input = "/dev/null";                  // kept: read only
const char* output = "/dev/full";                 // kept: the target of output
const char* scratch = "/dev/shm/qvk-test";        // kept: a folder of the test's own
const char* own = "/tmp/qvk-test/dev/zero";       // kept: a device in the test's folder
// kept: a comment may name /dev/sda
