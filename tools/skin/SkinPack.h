#pragma once
// The skin package layout: a count, an index of (offset, length) pairs, then the
// image files. Little-endian, no header beyond the count.

#include <QByteArray>
#include <vector>

// Packs the payloads in order; the index describes each one.
QByteArray PackSkin(const std::vector<QByteArray>& payloads);
