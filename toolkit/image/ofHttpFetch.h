#pragma once
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

// Fetches an http:// or https:// name into memory, blocking: it fails when the server has not
// answered within 10 s (connection and first bytes), when any 10 s bring less than 1 KB, and
// after 30 s in all. An HTTP error status (404 ...) or a body over maxBytes is a failure; error
// then says why. Setting *cancel (from any thread) ends the transfer within about a second.
bool ofFetchUrl(const std::string& url, std::size_t maxBytes, std::vector<unsigned char>& body, std::string& error,
                const std::atomic<bool>* cancel = nullptr);
