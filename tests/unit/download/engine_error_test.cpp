/*
 * Checks how engine errors turn into command records and display text. A table pairs each error
 * with its expected kind, record and display string, and a single loop puts every row through the
 * same comparisons.
 */
#include "download/engine_error.h"

#include <gtest/gtest.h>

namespace velkarune::download {
namespace {

// Each kind becomes the command record it was before the engine had an error type of its own.
TEST(EngineError, BecomesTheCommandRecordOfItsKind) {
  struct Case {
    EngineError error;
    EngineError::Kind kind;
    AppError record;
    std::string display;
  };
  // Code rows become internal records whose text is the download key, with a bar in the raw text
  // already replaced: "a|b" arrives as "raw=a/b". Handed rows wrap a finished AppError and must
  // give it back unchanged, so an api error keeps its number 3 instead of turning internal.
  const Case cases[] = {
      {EngineError::of(DownloadError::port_in_use(16800)), EngineError::Kind::Code,
       AppError::internal("download.error.port_in_use|port=16800"),
       "internal: download.error.port_in_use|port=16800"},
      {EngineError::of(DownloadError::of(DownloadErrorCode::SidecarMissing)),
       EngineError::Kind::Code, AppError::internal("download.error.sidecar_missing"),
       "internal: download.error.sidecar_missing"},
      {EngineError::of(DownloadError::with_raw(DownloadErrorCode::Auth, "a|b")),
       EngineError::Kind::Code, AppError::internal("download.error.auth|raw=a/b"),
       "internal: download.error.auth|raw=a/b"},
      {EngineError::internal("aria2 RPC transport: refused"), EngineError::Kind::Internal,
       AppError::internal("aria2 RPC transport: refused"),
       "internal: aria2 RPC transport: refused"},
      {EngineError::invalid_input("another:7"), EngineError::Kind::InvalidInput,
       AppError::invalid_input("another:7"), "invalid input: another:7"},
      {EngineError::storage("open pending-downloads: gone"), EngineError::Kind::Storage,
       AppError::storage("open pending-downloads: gone"), "storage: open pending-downloads: gone"},
      {EngineError::handed(AppError::api(3, "need_authenticator_code")), EngineError::Kind::Handed,
       AppError::api(3, "need_authenticator_code"), "api error 3: need_authenticator_code"},
      {EngineError::handed(AppError::not_authenticated()), EngineError::Kind::Handed,
       AppError::not_authenticated(), "not authenticated"},
      {EngineError::handed(AppError::network("timed out")), EngineError::Kind::Handed,
       AppError::network("timed out"), "network: timed out"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since all rows share the checks below.
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(to_app_error(c.error), c.record);
    // The text is the bare message; display_text puts the kind in front, as in "internal: aria2
    // RPC transport: refused".
    EXPECT_EQ(c.error.text(), c.record.text());
    EXPECT_EQ(display_text(c.error), c.display);
    // code() gives null for every kind but Code, so a caller has to test it before use.
    EXPECT_EQ(c.error.code() != nullptr, c.kind == EngineError::Kind::Code);
  }
}

}  // namespace
}  // namespace velkarune::download
