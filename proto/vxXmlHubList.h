#pragma once

#include <cstdint>

// The XML hub list that many list servers publish, plain or
// bzip2-compressed:
//
//   <?xml version="1.0" encoding="utf-8"?>
//   <Hublist><Hubs>
//   <Hub Name="A hub" Address="vxhub://hub.example:411" Description="..."
//        Users="12" Shared="123456"/>
//   </Hubs></Hublist>
//
// It is read into the rows of the hub list files: Latin-1 text, rows ended
// by "\r\n", nine fields separated by "|": name, address, description,
// users, shared, and four empty fields.

// Whether the document is an XML hub list rather than rows: bzip2, or text
// whose first character (after a byte order mark and white space) is "<".
bool looksLikeXmlHubList(const char* data, int64_t size);

// Bounds on what a list may hold, so that a hostile server costs little.
constexpr int64_t kXmlHubListMaxText = 16 << 20;  // decompressed XML
constexpr int kXmlHubListMaxDepth = 16;           // nested elements
constexpr int kXmlHubListMaxRows = 100000;        // hubs kept
constexpr int kXmlHubListMaxField = 4096;         // bytes of one attribute

// The rows of an XML hub list as a new text (its length in *length), or
// null with *why set when the document is damaged, too large, nested too
// deeply, declares entities or names an external document type. Text is
// converted to Latin-1 ("?" beyond it; the list may be UTF-8, ISO-8859-1
// or windows-1252); a "|" or a line break inside a field becomes "_"; a
// hub without an address or with an attribute longer than
// kXmlHubListMaxField is left out.
char* hubRowsFromXmlList(const char* data, int64_t size, int64_t* length, const char** why);
