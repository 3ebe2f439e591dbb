#pragma once
// The web service half of the stand-in: what its request handlers share.
//
// Served folder layout it reads (all optional):
//   catalogue.txt        the map data catalogue (format in WebCatalogue.cpp)
//   users.txt            accounts known from the start, one per line:
//                        userid|username|password|city|email|mobile
//   answers/NAME.xml     a canned answer (UTF-8 text, sent in GBK as it stands) for
//                        NAME = mapdata, regist, advice or weather
//   answers/NAME.status  an HTTP status to answer with instead of 200
//   answers/NAME.times   how many requests the status holds for (each takes one)
//   answers/NAME.retry-after, answers/NAME.location
//                        the Retry-After or Location header sent with the status
//   answers/NAME.delay   milliseconds to wait before answering (at most 30000)
// Files are read at every request, so a test can change them between requests.
// GET /_web/last/NAME answers the last body posted to /NAME, byte for byte.

#include "Standin.h"

#include <pugixml.hpp>

#include <string>

// The answer document as GBK bytes, after an optional declaration.
std::string GbkAnswer(const pugi::xml_document& doc, bool withDeclaration = true);

// The fields of the request's "info" element (or the whole root for weather).
pugi::xml_node RequestInfo(const pugi::xml_document& request);

std::string MapDataAnswer(const StandinOptions& options, const pugi::xml_document& request);
std::string RegistAnswer(const StandinOptions& options, const pugi::xml_document& request);
std::string AdviceAnswer(const pugi::xml_document& request);
std::string WeatherAnswer(const pugi::xml_document& request);
