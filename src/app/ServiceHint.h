#pragma once
// What to do when a web service cannot be asked because its address is not set: a fresh
// install has none (they are the user's or the vendor's), and the text the design shows
// then says only that nothing can be fetched.

#include <string>

class CKSeal;

namespace kestrel {

enum class WebService { MapData, Weather, Regist, Advice };

// The reason under that text: which setting is missing in which file, and where to put a
// Tessera.ini that has it (the user's program folder). Empty when the address is set.
std::u16string MissingAddressReason(const CKSeal& seal, WebService which);

}  // namespace kestrel
