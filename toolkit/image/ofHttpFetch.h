#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Fetches an http:// or https:// name into memory, blocking: at most 10 s to connect and
// 30 s in all. An HTTP error status (404 ...) or a body over maxBytes is a failure; error
// then says why.
bool ofFetchUrl(const std::string& url, std::size_t maxBytes, std::vector<unsigned char>& body, std::string& error);
