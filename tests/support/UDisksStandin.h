#pragma once
// A private system bus (dbus-daemon with a configuration of its own) and on it the
// udisks2 stand-in (tools/udisks-standin, a python-dbusmock template) serving the block
// devices and drives a test names. DBUS_SYSTEM_BUS_ADDRESS names the bus while the object
// lives, so the code under test and the programs it starts talk to it.

#include "ScopedEnv.h"
#include "TempDir.h"

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class UDisksStandin {
public:
    struct Block {
        std::string name;   // "sdb1": /org/freedesktop/UDisks2/block_devices/sdb1
        std::string mount;  // its one mount point; empty: not mounted
        std::string drive;  // the drive's name; empty: none
        bool system = false;
        // Where it is mounted besides (bind mounts): an Unmount leaves these.
        std::vector<std::string> also = {};
    };
    struct Drive {
        std::string name;  // "Phone": /org/freedesktop/UDisks2/drives/Phone
        bool canPowerOff = true;
    };
    // A D-Bus error name and its message; an empty name answers success.
    using Error = std::pair<std::string, std::string>;
    struct Setup {
        std::vector<Block> blocks;
        std::vector<Drive> drives;
        Error unmountError;
        Error powerOffError;
        bool service = true;  // false: the bus alone, nobody owns udisks2's name
    };

    // Throws std::runtime_error when the bus or the service does not come up.
    explicit UDisksStandin(const Setup& setup);
    ~UDisksStandin();
    UDisksStandin(const UDisksStandin&) = delete;
    UDisksStandin& operator=(const UDisksStandin&) = delete;

    const std::string& Address() const { return m_address; }
    // The calls the service received, in order: "Unmount /org/freedesktop/UDisks2/...".
    std::vector<std::string> Calls() const;

    static std::string BlockPath(const std::string& name);
    static std::string DrivePath(const std::string& name);

private:
    TempDir m_tmp;
    pid_t m_bus = -1;
    pid_t m_service = -1;
    std::string m_address;
    std::unique_ptr<ScopedEnv> m_env;
};
