/*
 * Writes the embedded web-process library into a cache folder named by the SHA-256 digest of its
 * bytes, unless a file is already there. It returns that folder whether or not the write
 * succeeded.
 */
#include "webprocess_cache.h"

#include <glib.h>

#include "lumacast/logging.h"
#include "webprocess_blob.h"

namespace lumacast::browser {

std::string WebProcessFolder() {
  gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, WebProcessBytes(), WebProcessSize());
  gchar* folder = g_build_filename(g_get_user_cache_dir(), "lumacast-browser", digest, nullptr);
  g_free(digest);
  std::string result = folder;
  gchar* file = g_build_filename(folder, "lumacast-browser-webprocess.so", nullptr);
  g_free(folder);
  // Only the file's existence is tested; a file under this digest is taken as the right one.
  if (!g_file_test(file, G_FILE_TEST_EXISTS)) {
    g_mkdir_with_parents(result.c_str(), 0700);
    // Written to a temporary name and renamed: a second launcher never
    // loads half a file.
    GError* error = nullptr;
    if (!g_file_set_contents(file, reinterpret_cast<const gchar*>(WebProcessBytes()),
                             static_cast<gssize>(WebProcessSize()), &error)) {
      Log(LogTo::engine, "cannot write the web-process half into %s: %s", result.c_str(), error->message);
      g_error_free(error);
    }
  }
  g_free(file);
  return result;
}

}  // namespace lumacast::browser
