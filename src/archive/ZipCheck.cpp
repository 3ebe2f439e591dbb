/*
 * Judges a package's targets in three passes over the entries, and the first fault found ends the
 * work. The first pass checks names singly and stores their folded keys, the second maps each key
 * to the first entry that has it, and the third looks up every parent path in that finished map.
 * The map holds views into the key strings, so these must stay unchanged after the first pass.
 */
#include "archive/ZipCheck.h"

#include "archive/ZipName.h"
#include "archive/ZipTarget.h"

#include <string>
#include <unordered_map>
#include <vector>

using kestrel::ZipFault;

std::u16string TargetKey(std::u16string_view name) {
    std::u16string key;
    for (std::u16string_view part : TargetComponents(name)) {
        // Separators go only between parts, so a key neither starts nor ends with one: "a/./b"
        // becomes "a/b".
        if (!key.empty())
            key += u'/';
        key += part;
    }
    return CardFold(key);
}

namespace {

// The separator test keeps siblings apart: folder "save" covers "save" and "save/x" but not
// "saves/x".
bool IsBelow(std::u16string_view key, std::u16string_view folder) {
    return key == folder ||
           (key.size() > folder.size() && key.starts_with(folder) && key[folder.size()] == u'/');
}

}  // namespace

TTargetFault CheckTargets(std::span<const TTargetEntry> entries, std::u16string_view base,
                          std::span<const std::u16string_view> keepOut) {
    std::vector<std::u16string> kept;
    for (std::u16string_view folder : keepOut)
        kept.push_back(TargetKey(folder));

    std::vector<std::u16string> keys(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TTargetEntry& e = entries[i];
        if (!IsTargetNameAllowed(TZipTarget{base, e.name, -1}, e.folder))
            return {ZipFault::BadName, i};
        for (std::u16string_view part : TargetComponents(e.name)) {
            if (!IsCardName(part))
                return {ZipFault::BadName, i};
        }
        keys[i] = TargetKey(e.name);
        for (const std::u16string& folder : kept) {
            if (IsBelow(keys[i], folder))
                return {ZipFault::KeptOut, i};
        }
    }

    // A folder may be named twice; anything else on one target would replace the other.
    std::unordered_map<std::u16string_view, std::size_t> first;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (keys[i].empty())
            continue;  // the base folder itself
        // emplace keeps the earlier entry, so a clash reports the later one as the fault and the
        // earlier one as the other.
        const auto [at, fresh] = first.emplace(keys[i], i);
        if (!fresh && !(entries[i].folder && entries[at->second].folder))
            return {ZipFault::SameTarget, i, at->second};
    }

    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::u16string_view key = keys[i];
        // For "a/b/c" this looks up "a" and "a/b"; the full key was settled by the pass before.
        for (std::size_t cut = key.find(u'/'); cut != std::u16string_view::npos;
             cut = key.find(u'/', cut + 1)) {
            const auto at = first.find(key.substr(0, cut));
            if (at != first.end() && !entries[at->second].folder)
                return {ZipFault::Blocked, i, at->second};
        }
    }
    return {};
}
