#pragma once
// The web service transport: one POST, one XML answer.

#include "net/download/RetryPolicy.h"

#include <pugixml.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

// POSTs the body and parses the answer. Null for an empty url or a status other than
// 200; a connection failure, a refused request setting or an answer that is not XML
// raises CWebError. Once bAbort is set the request ends at once (its client's shutdown).
std::unique_ptr<pugi::xml_document> GetResponse(const std::atomic<bool>& bAbort, std::u16string_view url,
                                                std::u16string_view str);
std::unique_ptr<pugi::xml_document> GetResponse(const std::atomic<bool>& bAbort, std::u16string_view url,
                                                const char* buf, std::size_t size);
// The same, telling in failure how the request failed (FailureClass::None when it did
// not).
std::unique_ptr<pugi::xml_document> GetResponse(const std::atomic<bool>& bAbort, std::u16string_view url,
                                                const char* buf, std::size_t size,
                                                kestrel::NetFailure* failure);
