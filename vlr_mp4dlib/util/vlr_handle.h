// Owning handles for C-style resources: standard FILE streams and the
// objects of this library's modules that end with a destroy function.
#pragma once

#include <cstdio>
#include <memory>

// Closes a FILE the owner opened; standard output and standard error are
// only flushed, so a sink that writes to the console can hold them too.
struct vlr_file_closer {
    void operator()(std::FILE* f) const
    {
        if (f == nullptr) {
            return;
        }
        if (f == stdout || f == stderr) {
            std::fflush(f);
        } else {
            std::fclose(f);
        }
    }
};
typedef std::unique_ptr<std::FILE, vlr_file_closer> vlr_file_t;

// Deleter that calls a module's destroy function, for example
// vlr_handle<fragment_reader_t, fragment_reader_destroy>.
template <auto DestroyFn>
struct vlr_destroyer {
    template <typename T>
    void operator()(T* p) const
    {
        if (p != nullptr) {
            DestroyFn(p);
        }
    }
};
template <typename T, auto DestroyFn>
using vlr_handle = std::unique_ptr<T, vlr_destroyer<DestroyFn>>;
