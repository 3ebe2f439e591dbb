#pragma once
// Reading the service's answer documents. Only the web service's own sources (and its
// tests) see pugixml: what leaves the library is its own records.

#include "core/Result.h"

#include <pugixml.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// An answer's bytes (GBK) as a document, or a Server failure saying what is wrong with
// them (the parser's own words go to the log).
kestrel::Result<std::unique_ptr<pugi::xml_document>> ParseAnswer(std::string_view gbk);

// The answer's root: the document's second top-level node, the first being the XML
// declaration. Null when there is none.
pugi::xml_node AnswerRoot(const pugi::xml_document& doc);

// An element's content (entity references resolved).
std::u16string NodeText(pugi::xml_node node);

// Decimal numbers in answers; a value that is no number raises CWebError.
std::int32_t NodeInt32(pugi::xml_node node);
std::int64_t NodeInt64(pugi::xml_node node);

inline bool NameIs(pugi::xml_node node, const char* name) {
    return node.type() == pugi::node_element && std::string_view(node.name()) == name;
}
