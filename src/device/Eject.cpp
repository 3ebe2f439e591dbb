#include "device/Eject.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManager = "/org/freedesktop/UDisks2";
constexpr const char* kBlockPrefix = "/org/freedesktop/UDisks2/block_devices/";
constexpr const char* kBlockIface = "org.freedesktop.UDisks2.Block";
constexpr const char* kFilesystemIface = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* kDriveIface = "org.freedesktop.UDisks2.Drive";

// Listing the objects is quick; an unmount or power-off may wait for the person to answer
// polkit's password question, and for the card's last writes.
constexpr std::uint64_t kListTimeoutUs = 25ull * 1000 * 1000;
constexpr std::uint64_t kActionTimeoutUs = 300ull * 1000 * 1000;

struct BusClose {
    void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Bus = std::unique_ptr<sd_bus, BusClose>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

class BusError {
public:
    BusError() = default;
    ~BusError() { sd_bus_error_free(&m_e); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;

    sd_bus_error* Get() { return &m_e; }
    std::string_view Name() const { return m_e.name ? m_e.name : ""; }
    std::string_view Text() const { return m_e.message ? m_e.message : ""; }

private:
    sd_bus_error m_e = SD_BUS_ERROR_NULL;
};

struct BlockObject {
    std::string strPath;
    std::vector<std::string> mounts;
    std::string strDrive;  // "/" when the block has no drive
    bool bSystem = false;  // udisks2's hint: one of the machine's own disks
};

struct DriveObject {
    std::string strPath;
    bool bCanPowerOff = false;
};

struct Objects {
    std::vector<BlockObject> blocks;
    std::vector<DriveObject> drives;
};

// Every read below answers < 0 on a malformed reply; the callers stop at the first one.
int ReadBool(sd_bus_message* m, bool& out) {
    int v = 0;
    int r = sd_bus_message_enter_container(m, 'v', "b");
    if (r < 0 || (r = sd_bus_message_read_basic(m, 'b', &v)) < 0)
        return r;
    out = v != 0;
    return sd_bus_message_exit_container(m);
}

int ReadObjectPath(sd_bus_message* m, std::string& out) {
    const char* s = nullptr;
    int r = sd_bus_message_enter_container(m, 'v', "o");
    if (r < 0 || (r = sd_bus_message_read_basic(m, 'o', &s)) < 0)
        return r;
    out = s ? s : "";
    return sd_bus_message_exit_container(m);
}

// MountPoints: byte arrays, each ending in its NUL.
int ReadMountPoints(sd_bus_message* m, std::vector<std::string>& out) {
    int r = sd_bus_message_enter_container(m, 'v', "aay");
    if (r < 0 || (r = sd_bus_message_enter_container(m, 'a', "ay")) < 0)
        return r;
    while ((r = sd_bus_message_at_end(m, 0)) == 0) {
        const void* p = nullptr;
        std::size_t n = 0;
        if ((r = sd_bus_message_read_array(m, 'y', &p, &n)) < 0)
            return r;
        std::string point(static_cast<const char*>(p), n);
        if (const auto nul = point.find('\0'); nul != std::string::npos)
            point.resize(nul);
        out.push_back(std::move(point));
    }
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0)
        return r;
    return sd_bus_message_exit_container(m);
}

// One interface's properties (a{sv}), taking those the eject needs.
int ReadProperties(sd_bus_message* m, std::string_view iface, BlockObject& block, DriveObject& drive) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0)
        return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* name = nullptr;
        if ((r = sd_bus_message_read_basic(m, 's', &name)) < 0)
            return r;
        const std::string_view prop = name ? name : "";
        if (iface == kFilesystemIface && prop == "MountPoints")
            r = ReadMountPoints(m, block.mounts);
        else if (iface == kBlockIface && prop == "Drive")
            r = ReadObjectPath(m, block.strDrive);
        else if (iface == kBlockIface && prop == "HintSystem")
            r = ReadBool(m, block.bSystem);
        else if (iface == kDriveIface && prop == "CanPowerOff")
            r = ReadBool(m, drive.bCanPowerOff);
        else
            r = sd_bus_message_skip(m, "v");
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0)
            return r;
    }
    if (r < 0)
        return r;
    return sd_bus_message_exit_container(m);
}

// GetManagedObjects: a{oa{sa{sv}}}.
int ReadObjects(sd_bus_message* m, Objects& out) {
    int r = sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}");
    if (r < 0)
        return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
        const char* path = nullptr;
        if ((r = sd_bus_message_read_basic(m, 'o', &path)) < 0 ||
            (r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}")) < 0)
            return r;
        BlockObject block;
        DriveObject drive;
        block.strPath = drive.strPath = path ? path : "";
        bool isDrive = false;
        while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
            const char* iface = nullptr;
            if ((r = sd_bus_message_read_basic(m, 's', &iface)) < 0)
                return r;
            const std::string_view name = iface ? iface : "";
            isDrive = isDrive || name == kDriveIface;
            if ((r = ReadProperties(m, name, block, drive)) < 0 || (r = sd_bus_message_exit_container(m)) < 0)
                return r;
        }
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0 || (r = sd_bus_message_exit_container(m)) < 0)
            return r;
        if (block.strPath.rfind(kBlockPrefix, 0) == 0 && !block.mounts.empty())
            out.blocks.push_back(std::move(block));
        else if (isDrive)
            out.drives.push_back(std::move(drive));
    }
    if (r < 0)
        return r;
    return sd_bus_message_exit_container(m);
}

// The forms a mount point of udisks2 can match: as given (absolute, normalised) and with
// its links resolved, since udisks2 names the mount table's real path. The path is taken
// byte for byte: a backslash is a character of a Linux name, not a separator.
std::vector<std::string> MountForms(const std::filesystem::path& mountPoint) {
    std::error_code ec;
    std::string given = std::filesystem::absolute(mountPoint, ec).lexically_normal().string();
    while (given.size() > 1 && given.back() == '/')
        given.pop_back();
    std::vector<std::string> forms{given};
    const std::filesystem::path real = std::filesystem::canonical(given, ec);
    if (!ec && real.string() != given)
        forms.push_back(real.string());
    return forms;
}

const BlockObject* FindBlock(const Objects& objects, const std::vector<std::string>& forms) {
    for (const BlockObject& b : objects.blocks)
        for (const std::string& mount : b.mounts)
            for (const std::string& form : forms)
                if (mount == form)
                    return &b;
    return nullptr;
}

// The mount points udisks2 still lists for the block (none when it lists none).
std::vector<std::string> MountsOf(const Objects& objects, const std::string& blockPath) {
    for (const BlockObject& b : objects.blocks)
        if (b.strPath == blockPath)
            return b.mounts;
    return {};
}

bool CanPowerOff(const Objects& objects, const std::string& drivePath) {
    for (const DriveObject& d : objects.drives)
        if (d.strPath == drivePath)
            return d.bCanPowerOff;
    return false;
}

// One method call; options (a{sv}, empty) for the actions. Interactive authorisation is
// allowed for them: polkit may ask the person, as the file manager's eject does.
int Call(sd_bus* bus, const std::string& path, const char* iface, const char* method, bool action,
         BusError& error, Message& reply) {
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus, &raw, kService, path.c_str(), iface, method);
    if (r < 0)
        return r;
    const Message call(raw);
    if (action && ((r = sd_bus_message_append(call.get(), "a{sv}", 0)) < 0 ||
                   (r = sd_bus_message_set_allow_interactive_authorization(call.get(), 1)) < 0))
        return r;
    sd_bus_message* answer = nullptr;
    r = sd_bus_call(bus, call.get(), action ? kActionTimeoutUs : kListTimeoutUs, error.Get(), &answer);
    reply.reset(answer);
    return r;
}

// The bus was reached: a failure without an error name is a local one (a time-out).
EjectResult CallFailed(int r, const BusError& error) {
    if (error.Name().empty())
        return EjectRefusal("org.freedesktop.DBus.Error.Failed", std::strerror(-r), -r);
    return EjectRefusal(error.Name(), error.Text(), -r);
}

// udisks2's objects; a result only when they could not be had.
std::optional<EjectResult> ListObjects(sd_bus* bus, Objects& objects) {
    BusError error;
    Message reply;
    int r =
        Call(bus, kManager, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", false, error, reply);
    if (r < 0)
        return CallFailed(r, error);
    if ((r = ReadObjects(reply.get(), objects)) < 0)
        return EjectRefusal("org.freedesktop.DBus.Error.InvalidArgs",
                            "udisks2 listed its objects in another form", -r);
    return std::nullopt;
}

// The mount points left once udisks2 has unmounted the block. udisks2 may answer the
// unmount before its mount monitor has taken the point off the list: while the point
// unmounted is still listed, it is asked again for a while.
std::optional<EjectResult> MountsLeft(sd_bus* bus, const std::string& blockPath,
                                      const std::vector<std::string>& unmounted,
                                      std::vector<std::string>& left) {
    constexpr int kTries = 40;
    constexpr auto kPause = std::chrono::milliseconds(50);
    for (int i = 0; i < kTries; ++i) {
        Objects objects;
        if (auto failed = ListObjects(bus, objects))
            return failed;
        left = MountsOf(objects, blockPath);
        const bool lagging = std::any_of(left.begin(), left.end(), [&](const std::string& m) {
            return std::find(unmounted.begin(), unmounted.end(), m) != unmounted.end();
        });
        if (!lagging)
            break;
        std::this_thread::sleep_for(kPause);
    }
    return std::nullopt;
}

}  // namespace

EjectResult EjectVolume(const std::filesystem::path& mountPoint) {
    if (mountPoint.empty())
        return EjectRefused(EjectStatus::NotManaged, {});
    sd_bus* rawBus = nullptr;
    int r = sd_bus_open_system(&rawBus);
    const Bus bus(rawBus);
    if (r < 0)
        return EjectRefusal({}, {}, -r);

    Objects objects;
    if (auto failed = ListObjects(bus.get(), objects))
        return std::move(*failed);
    const std::vector<std::string> forms = MountForms(mountPoint);
    const BlockObject* block = FindBlock(objects, forms);
    // The machine's own disks are never the phone: a folder given by hand on one of them
    // must not unmount it.
    if (!block || block->bSystem)
        return EjectRefused(EjectStatus::NotManaged, {});

    BusError unmountError;
    Message done;
    if ((r = Call(bus.get(), block->strPath, kFilesystemIface, "Unmount", true, unmountError, done)) < 0)
        return CallFailed(r, unmountError);
    // The card is safe to pull only when no mount of it is left: udisks2 unmounts one,
    // and a bind mount elsewhere still writes to the same card.
    std::vector<std::string> left;
    if (auto failed = MountsLeft(bus.get(), block->strPath, forms, left))
        return std::move(*failed);
    if (!left.empty())
        return EjectStillMounted(left.front());
    if (block->strDrive.empty() || block->strDrive == "/" || !CanPowerOff(objects, block->strDrive))
        return EjectSuccess(false);
    BusError powerError;
    if ((r = Call(bus.get(), block->strDrive, kDriveIface, "PowerOff", true, powerError, done)) < 0) {
        std::string why(powerError.Text());
        if (why.empty())
            why = std::strerror(-r);
        return EjectSuccess(false, why);
    }
    return EjectSuccess(true);
}
