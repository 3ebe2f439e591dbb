#pragma once
// Pieces shared by every web service request: the failure type, building request text
// and reading answer documents.

#include <pugixml.hpp>

#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

// A failure of one request (transport, answer document, a value in it). The text is
// UTF-8 and never holds the request body.
class CWebError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Opens every request (the space before "?>" is what the service expects).
inline constexpr std::u16string_view kXmlDecl = u"<?xml version=\"1.0\" encoding=\"GBK\" ?>";

// A value as XML character data: "&", "<" and ">" as entity references.
std::u16string XmlText(std::u16string_view value);

// Local time as "yyyyMMddHHmmss".
std::u16string ProcessTime();

// An answer's bytes (GBK) as a document; raises CWebError when they are no XML.
std::unique_ptr<pugi::xml_document> ParseAnswer(std::string_view gbk);

// The answer's root: the document's second top-level node, the first being the XML
// declaration. Null when there is none.
pugi::xml_node AnswerRoot(const pugi::xml_document& doc);

// An element's content (entity references resolved).
std::u16string NodeText(pugi::xml_node node);

// Decimal numbers in answers; a value that is no number raises CWebError.
std::int32_t NodeInt32(pugi::xml_node node);
std::int64_t NodeInt64(pugi::xml_node node);
std::int32_t ParseInt32(std::string_view text, std::string_view what);
std::int64_t ParseInt64(std::string_view text, std::string_view what);

inline bool NameIs(pugi::xml_node node, const char* name) {
    return node.type() == pugi::node_element && std::string_view(node.name()) == name;
}

// Writes a caught failure of a web request or thread to the log.
void LogWebFailure(const std::exception& e);
// The failure's text as the requests hand it to the user.
std::u16string FailureText(const std::exception& e);
