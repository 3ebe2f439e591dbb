#pragma once
// The web service transport: one POST, one XML answer.

#include "core/Result.h"
#include "net/download/RetryPolicy.h"

#include <pugixml.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

// POSTs body (GBK) and parses the answer: the document, or why there is none. A status
// other than 200 is a Server failure without a text (the request says what failed, the
// status is in the record); an empty url is an Other failure without one. A cancel, no
// connection, a refused address or setting, or an answer that is no XML carry the text
// the person is shown, the client's own words going to the log. Each failure says
// whether asking again may help. Once bAbort is set the request ends at once (its
// client's shutdown).
kestrel::Result<std::unique_ptr<pugi::xml_document>> Request(const std::atomic<bool>& bAbort,
                                                             std::u16string_view url, std::string_view body);
