#pragma once
// The map data answer turned into package records, in the order the catalogue keeps
// them: every required item, then each optional item directly followed by its cities.

#include "net/webservice/WebGlobal.h"

#include <pugixml.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

struct tagKSDataVer;

// The answer's "info" element, or a null node with the error in err. Raises CWebError
// for a response code that is no number.
pugi::xml_node ReadMapDataAnswer(const pugi::xml_document& doc, std::u16string* err);

// What the catalogue is made of, as the children of "info" name it; of two elements
// with one name, the later counts.
struct MapDataLists {
    std::u16string version;
    std::optional<std::u16string> baseUrl;
    pugi::xml_node required;
    pugi::xml_node optional;
};
MapDataLists ReadMapDataLists(pugi::xml_node info);

// Records a list makes: one per item and, with bCities (the optional list), one per
// city of an item. The required list makes no records for cities.
std::int32_t GetCityCnt(pugi::xml_node nodes, bool bCities = true);
// Raises CWebError for a number field that is no number.
std::int32_t GetCityInfo(pugi::xml_node node, tagKSDataVer* pDataVer, std::int32_t level, const char* pszVer);

// Fills records in catalogue order with the lists' data version; returns how many
// records the lists make, of which only the first records.size() are written.
std::int32_t FillRecords(const MapDataLists& lists, std::span<tagKSDataVer> records);

// The whole answer as the catalogue takes it: counted, allocated and filled. Raises
// CWebError for a number that is no number; a bad number leaves no half-built list.
MapDataList MakeMapDataList(const MapDataLists& lists);
