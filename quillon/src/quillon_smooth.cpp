/*
 * Recognises Smooth Streaming inputs and sets up their server object and PIFF movie, either
 * fetching a remote client manifest first or mocking the server from a local server manifest.
 */
#include "quillon_smooth.h"

#include "piff_movie.h"
#include "quillon_dash.h"
#include "streaming_schemes.h"
#include "util.h"

#include <string>

#define VLR_SRC_PATH "src/quillon"

bool is_smooth_input(const char* input)
{
    return endswith(input, ".ismc") || endswith(input, "/manifest") || endswith(input, "/Manifest");
}

int smooth_input_new(const quillon_options_t* options, http_server** server, movie_t** movie)
{
    *server = nullptr;
    *movie = nullptr;
    logout(0, "======================================== PIFF Info ========================================\n");
    logout(0, "Client Manifest: %s\n", options->input);
    std::string client_manifest = options->input;
    if (options->input_class.remote) {
        // The fetched copy is saved as "local.ismc", and the path the movie then opens comes back
        // through client_manifest.
        const int err = fetch_remote_manifest(options, "local.ismc", server, &client_manifest);
        if (err != 0) {
            return err;
        }
    } else {
        // A local client manifest needs a server manifest, from which the mock server answers
        // fragment requests.
        VLR_CHECK_TEXT(options->server_manifest != nullptr, "data.options.server_manifest != NULL", 1,
                       "Missing --server-manifest option");
        logout(0, "Mockup Server Manifest: %s\n", options->server_manifest);
        const int err = mockup_server_new(server, MOCK_SERVER_HOST, options->server_manifest);
        if (err != 0) {
            return err;
        }
    }
    return movie_new_from_piff(client_manifest.c_str(), *server, movie, options->output_folder);
}
