/*
 * Maps a zip result code to a fixed Chinese sentence; the returned views point at string literals,
 * so a caller may keep them without copying.
 */
#include "archive/ZipText.h"

namespace kestrel {

std::u16string_view ZipResultText(ZRESULT zr) {
    switch (zr) {
    case ZR_NOFILE:
        return u"无法打开文件，或不是zip数据包";
    case ZR_WRITE:
        return u"无法写入解压的数据";
    case ZR_CORRUPT:
        return u"数据包的结构已损坏";
    case ZR_READ:
        return u"无法读取数据包";
    case ZR_PASSWORD:
        return u"数据包中的文件已加密";
    case ZR_FLATE:
        return u"解压失败或校验不符";
    default:
        return u"数据包无法使用";
    }
}

}  // namespace kestrel
