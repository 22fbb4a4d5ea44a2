#pragma once
// What the stand-in download servers hand out: the zav C SDK archive as its
// download serves it, and the SHA-256 that a checksum list names a file by.

#include <string>

namespace zav::test {

// The SDK's tar.gz: one top folder, its headers and sources, library.properties.
std::string zav_sdk_archive();

// The SHA-256 of `bytes` in lower-case hex, as sha256sum writes it.
std::string sha256_of(const std::string& bytes);

}  // namespace zav::test
