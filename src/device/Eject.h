#pragma once
// Lets go of the phone's disk the way the desktop does it: udisks2, on the system bus,
// unmounts the file system and powers the drive off, and udisks2's own authorisation
// (polkit) decides whether this user may. Nothing is unmounted by this program itself.
// The bus is the one DBUS_SYSTEM_BUS_ADDRESS names, else the system's.

#include "core/Failure.h"

#include <filesystem>
#include <string>
#include <string_view>

enum class EjectStatus {
    PoweredOff,     // unmounted, and the drive switched off
    Unmounted,      // unmounted; the drive cannot be switched off, or refused to be
    NoService,      // no system bus, or no udisks2 on it
    NotManaged,     // udisks2 has no file system of a removable disk mounted there
    Busy,           // a program holds the file system open
    NotAuthorised,  // udisks2 (polkit) does not let this user unmount it
    Running,        // this program is still working on the phone
    StillMounted,   // unmounted there, but the card is mounted at another place too
    Failed,         // anything else udisks2 answered
};

struct EjectResult {
    EjectStatus status = EjectStatus::Failed;
    // What the person is told, done or not.
    std::u16string text;
    // Why it was not done (kind None when it was): the text above, and what the system's
    // answer means, in Chinese, as the problem.
    kestrel::Failure failure;
    // The D-Bus error of udisks2 or of the bus and its message, in the system's own
    // words, for the log; empty when none.
    std::string strError;

    bool Done() const { return status == EjectStatus::PoweredOff || status == EjectStatus::Unmounted; }
};

// Unmounts the file system udisks2 has mounted exactly at mountPoint (a folder below a
// mount point is not one), then powers its drive off when udisks2 says it can be. Done
// only when udisks2 lists no mount point of it any more. Blocks until udisks2 answers:
// polkit may first ask the person for a password.
EjectResult EjectVolume(const std::filesystem::path& mountPoint);
// A mount point in the records' form is made a path with ToFsPath first.
EjectResult EjectVolume(std::u16string_view mountPoint) = delete;

// The texts of each outcome, so that every front end says the same.
// A D-Bus error of udisks2 or of the bus (errorName empty: the bus could not be reached,
// errnoValue says why). The texts say in Chinese what it means; the message itself, in
// the system's language, goes to strError only.
EjectResult EjectRefusal(std::string_view errorName, std::string_view message, int errnoValue = 0);
// Unmounted; bPoweredOff whether the drive was switched off. powerOffRefused: udisks2's
// message when it would not switch off a drive that can be (empty otherwise), for the log.
EjectResult EjectSuccess(bool bPoweredOff, std::string_view powerOffRefused = {});
// Unmounted where asked, but udisks2 still lists the card mounted at place.
EjectResult EjectStillMounted(std::string_view place);
// A refusal before udisks2 is asked: NotManaged (its own text when text is empty) or
// Running with the text given.
EjectResult EjectRefused(EjectStatus status, std::u16string_view text = {});

// "powered-off", "unmounted", "no-service", "not-managed", "busy", "not-authorised",
// "running", "still-mounted", "failed": the stable word for logs and kestrel-cli --json.
std::string_view EjectStatusName(EjectStatus status);
