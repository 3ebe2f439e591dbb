// The stand-in's weather service ("og", servcode 0013): three forecast days for the city
// code asked, made up from the code so that answers repeat.

#include "WebStandin.h"

#include <ctime>
#include <map>

namespace {

// Builds three "weather" entries, starting today, from nothing but the city code and the clock.
// WeatherAnswer looks the code up here for a name, then hashes it into a seed that picks the
// phrases and temperatures, so one code gets the same values on each call while the dates move on.
const std::map<std::string, const char*>& CityNames() {
    static const std::map<std::string, const char*> names = {
        {"010", "北京"},  {"021", "上海"},  {"022", "天津"},  {"023", "重庆"},
        {"020", "广州"},  {"0755", "深圳"}, {"0592", "厦门"}, {"0591", "福州"},
        {"0571", "杭州"}, {"025", "南京"},  {"027", "武汉"},  {"028", "成都"},
    };
    return names;
}

constexpr const char* kPhrases[] = {"多云转晴", "晴", "小雨到中雨转阴", "阴转多云", "雷阵雨", "小雪"};

}  // namespace

std::string WeatherAnswer(const pugi::xml_document& request) {
    const std::string code = request.document_element().child_value("city");
    auto known = CityNames().find(code);
    // A code not in the table is still answered, with the code itself as part of the name.
    const std::string city = known != CityNames().end() ? known->second : "城市" + code;
    // Unsigned, so a long code wraps around harmlessly and the remainders below are never
    // negative. "010" gives 47695.
    unsigned seed = 0;
    for (char c : code)
        seed = seed * 31 + static_cast<unsigned char>(c);

    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("og");
    std::time_t day = std::time(nullptr);
    for (int i = 0; i < 3; ++i, day += 86400) {
        std::tm t{};
        localtime_r(&day, &t);
        char date[32];
        std::strftime(date, sizeof date, "%Y-%m-%d", &t);
        // Lows stay within -2 to 12. For "010" the remainders are 10, 13 and 1, so the lows are 8,
        // 11 and -1.
        const int low = static_cast<int>((seed + i * 3) % 15) - 2;
        const std::string lowText = "最低：" + std::to_string(low) + "°C";
        const std::string highText = "最高：" + std::to_string(low + 8) + "°C";
        pugi::xml_node entry = root.append_child("weather");
        entry.append_child("cityname").text() = city.c_str();
        entry.append_child("date").text() = date;
        entry.append_child("winfo").text() = kPhrases[(seed + i) % std::size(kPhrases)];
        entry.append_child("htemperature").text() = highText.c_str();
        entry.append_child("ltemperature").text() = lowText.c_str();
        entry.append_child("wind").text() = (i % 2 ? "东南风3-4级" : "北风2级");
    }
    return GbkAnswer(doc);
}
