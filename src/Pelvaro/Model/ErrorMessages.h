#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "PelvaroCore/Records.h"

namespace pelvaro {

// The German sentence for a failure of a source of this kind (listing,
// thumbnails, originals, sign-in).
std::string userMessage(const std::exception& error, SourceKind sourceKind);
std::string userMessage(std::exception_ptr error, SourceKind sourceKind);

// The same for a sync that failed on its own, unasked: a service that did not
// answer or answered wrongly is asked again by the next sync, and the message
// says so instead of asking the user to try again.
std::string syncFailureMessage(std::exception_ptr error, SourceKind sourceKind);

// The German sentence for a failure of Pelvaro's own work outside a source
// (the index, its own files, the start). Errors that already speak German pass
// as they are; a library's own English text is written to the log under
// `category` and never shown.
std::string failureMessage(const std::exception& error, std::string_view category);
std::string failureMessage(std::exception_ptr error, std::string_view category);

// Why no folder of any source can be taken up: the index did not open at launch.
inline constexpr const char* kNoIndexMessage =
    "Pelvaro kann keine Ordner aufnehmen, weil sich die Datenbank beim Start nicht öffnen ließ.";

// Whatever was being written, a full disk is told under this title.
inline constexpr const char* kDiskFullTitle = "Kein Platz mehr auf dem Datenträger";

// True when the failure means that the disk (or the user's quota) is full.
bool isDiskFull(const std::exception& error);
bool isDiskFull(std::exception_ptr error);

// True when the failure only means that the network cannot be reached.
bool isOfflineError(const std::exception& error);
bool isOfflineError(std::exception_ptr error);

// True when an answer came too slowly (its deadline or minimum speed).
bool isTooSlowError(std::exception_ptr error);

// True when the service refused the sign-in (ConnectorError::notAuthorized).
bool isNotAuthorized(std::exception_ptr error);

}  // namespace pelvaro
