// Where a run's outputs are made: in the file system, as the program makes
// them, or as named byte strings held in memory, so that a fuzz target or a
// test can run whole conversions in one process, compare their outputs and
// write no file. Every output the conversion opens by name is opened, and
// removed, here; what opened it (a buffered OutputFile, the background
// writer) then hands its bytes over with write_output, one branch per
// buffer handed over.
//
// A file held in memory is written by one thread at a time, as a file of the
// file system is: the run never has one name open twice at once (a record's
// files are settled before files of the same names are opened again). Only
// the set of names is shared between threads, and it is guarded: the
// channel pipeline opens a background record's files on a worker while the
// scanning thread opens and removes others.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "file_system.hpp"

namespace varnex {

// What OutputStorage::open returns for a name that leads to an input file.
inline constexpr int kSameFileAsInput = -1;

// The exports of a batch, in batch order: their names and which files they
// are (identities taken before any is converted; one that could not be
// taken stays unknown and matches nothing).
struct BatchInputs {
  std::vector<std::string> names;
  std::vector<FileIdentity> identities;
};

// The files no output may be: the run's own input and, in a batch, every
// export of the batch, which this or another run is reading.
struct InputIdentities {
  FileIdentity own;
  const BatchInputs* batch = nullptr;

  bool include(const FileIdentity& file) const noexcept {
    if (own.same_file(file)) return true;
    if (batch != nullptr) {
      for (const FileIdentity& input : batch->identities)
        if (input.same_file(file)) return true;
    }
    return false;
  }
};

// One output opened by name: a descriptor of the file system, or the bytes
// of a file held in memory.
struct OpenedOutput {
  int fd = -1;
  std::string* memory = nullptr;
  FileIdentity identity;  // a file held in memory has none (not regular)

  bool is_open() const noexcept { return fd >= 0 || memory != nullptr; }
  // An ordinary file, whose bytes stay when it is closed (not a device or
  // a pipe): a file held in memory is one too.
  bool is_ordinary_file() const noexcept {
    return memory != nullptr || identity.regular;
  }
};

// Appends `size` bytes to a file held in memory. Returns 0, or ENOMEM when
// the memory cannot be had.
int append_to_memory(std::string& memory, const char* data, std::size_t size);

// Hands `size` bytes of text to an opened output: to `memory` when the
// file is held in memory (not null), as they are; to the descriptor `fd`
// otherwise, translated through `scratch` where text is (see WriteMode).
// Returns 0 or the errno.
inline int write_output(int fd, std::string* memory, const char* data,
                        std::size_t size, TextScratch& scratch) {
  if (memory != nullptr) return append_to_memory(*memory, data, size);
  return write_all(fd, data, size, WriteMode::kText, scratch);
}

class OutputStorage {
 public:
  OutputStorage() = default;
  OutputStorage(const OutputStorage&) = delete;
  OutputStorage& operator=(const OutputStorage&) = delete;

  // Makes every output opened from now on a file held in memory. Called
  // before the first is opened.
  void keep_in_memory() noexcept { in_memory_ = true; }

  // Opens `name` for writing: created if missing, compared with the
  // `inputs` (a name that leads to one gives kSameFileAsInput and is closed
  // again untouched), emptied when it is an ordinary file. In the file
  // system it allocates nothing, for threads that must not. Returns 0 with
  // `opened` set, or the errno. A file held in memory is never an input.
  int open(const std::string& name, const InputIdentities& inputs,
           OpenedOutput& opened);
  // Opens `name` without emptying it, creating it if missing; `created`
  // tells whether this call made it (a name that existed before, a dangling
  // symbolic link too, was not made here). What it held is emptied
  // (OutputFile::empty) before anything is written: a file of the file
  // system would be written over from its start, one held in memory at its
  // end. Returns 0 or the errno.
  int open_unemptied(const std::string& name, bool& created,
                     OpenedOutput& opened);
  // Removes the file `name`, which nobody writes any more. Returns 0 or the
  // errno.
  int remove(const std::string& name);

  // The files held in memory, by name: complete once none is open.
  const std::map<std::string, std::string>& memory_files() const noexcept {
    return memory_files_;
  }

 private:
  bool in_memory_ = false;
  std::mutex mutex_;  // guards the names of memory_files_
  std::map<std::string, std::string> memory_files_;
};

}  // namespace varnex
