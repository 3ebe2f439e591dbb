// Writes seed archives for the zip fuzzer into the folder given as argument: the cases
// the zip tool cannot produce (hosts and attributes, timestamps, hostile and GBK names,
// encryption flag, bad CRC, lying sizes, unknown methods, an empty archive, what only
// other readers' leniency makes sound).

#include "ZipWriter.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

TestZipEntry Entry(std::string name, std::string data) {
    TestZipEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    return e;
}

void Write(const std::string& dir, const std::string& name, const std::vector<TestZipEntry>& entries) {
    std::ofstream(dir + "/" + name, std::ios::binary) << BuildTestZip(entries);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];

    TestZipEntry dosDir = Entry("d/", "");
    dosDir.versionMadeBy = 20;
    dosDir.externalAttr = 0x10;
    TestZipEntry ro = Entry("d/ro.txt", "read only");
    ro.versionMadeBy = 11 << 8;
    ro.externalAttr = 0x21;
    TestZipEntry times = Entry("t.txt", std::string(300, 't'));
    times.localExtra =
        ExtraBlock(0x7075, std::string(260, 'x')) + UtBlock(7, {1600000000, 1600000001, 1600000002});
    Write(dir, "attributes.zip", {dosDir, ro, times});

    Write(dir, "hostile.zip",
          {Entry("C:\\a\\b.txt", "1"), Entry("/a/b.txt", "2"), Entry("x/../a/b.txt", "3"),
           Entry("../a/b.txt", "4"), Entry("..", "5"), Entry("a/b/..", "6")});

    TestZipEntry gbk = Entry("\xB5\xD8\xCD\xBC\\\xB1\x5C.dat", "gbk");
    TestZipEntry utf8 = Entry("\xE5\x9C\xB0\xE5\x9B\xBE.dat", "utf8");
    utf8.flags = 0x0800;
    Write(dir, "names.zip", {gbk, utf8});

    TestZipEntry encrypted = Entry("enc.txt", "secret");
    encrypted.flags = 1;
    TestZipEntry crc = Entry("crc.txt", std::string(5000, 'c'));
    crc.crc = 1;
    TestZipEntry size = Entry("size.txt", std::string(5000, 's'));
    size.uncompSize = 4000;
    TestZipEntry stored = Entry("stored.txt", "stored data");
    stored.method = 0;
    TestZipEntry bzip2 = Entry("bz.txt", "x");
    bzip2.method = 12;
    bzip2.rawData = "BZh9";
    Write(dir, "damaged.zip", {encrypted, crc, size, stored, bzip2});

    Write(dir, "empty.zip", {});

    // What other readers take: zero blocks and padding in extra fields, a Unicode Path
    // name made for the entry's name bytes, a wrong directory size in the end record.
    TestZipEntry padded = Entry("padded.txt", "padded");
    padded.localExtra = ExtraBlock(0, "") + UtBlock(3, {1545951442, 1545951451}) +
                        ExtraBlock(0, std::string(4, '\0')) + std::string(3, '\0');
    padded.centralExtra = padded.localExtra;
    const std::string oldName = "old.txt";
    const auto nameCrc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(oldName.data()), static_cast<uInt>(oldName.size())));
    std::string unicodePath = "\x01";
    for (int i = 0; i < 4; ++i)
        unicodePath += static_cast<char>(nameCrc >> (8 * i));
    TestZipEntry unicode = Entry(oldName, "renamed");
    unicode.centralExtra = ExtraBlock(0x7075, unicodePath + "\xE6\x96\xB0.txt");
    unicode.localExtra = unicode.centralExtra;
    Write(dir, "extra-padding-and-unicode-path.zip", {padded, unicode});
    std::string dirSize = BuildTestZip({Entry("a.txt", "a"), Entry("b.txt", "b")});
    dirSize[dirSize.size() - 22 + 12] = static_cast<char>(dirSize[dirSize.size() - 22 + 12] - 16);
    std::ofstream(dir + "/end-record-wrong-directory-size.zip", std::ios::binary) << dirSize;
    return 0;
}
