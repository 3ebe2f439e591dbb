#include "SkinPack.h"

#include <QtEndian>
#include <cstdint>

namespace {
void PutInt32(QByteArray& out, std::int32_t v) {
    char bytes[4];
    qToLittleEndian(v, bytes);
    out.append(bytes, 4);
}
}  // namespace

QByteArray PackSkin(const std::vector<QByteArray>& payloads) {
    const auto count = static_cast<std::int32_t>(payloads.size());
    QByteArray out;
    PutInt32(out, count);
    std::int32_t offset = 4 + 8 * count;
    for (const QByteArray& p : payloads) {
        PutInt32(out, offset);
        PutInt32(out, static_cast<std::int32_t>(p.size()));
        offset += static_cast<std::int32_t>(p.size());
    }
    for (const QByteArray& p : payloads)
        out.append(p);
    return out;
}
