/*
 * Opens, empties and removes a run's outputs either as file-system descriptors or as named strings
 * in memory_files_, the branch chosen by in_memory_. On the memory branch mutex_ is held only
 * while the map is touched; the string handed out in opened.memory is written afterwards without
 * the lock. Every failure comes back as an errno value, allocation failure as ENOMEM.
 */
#include "output_storage.hpp"

#include <cerrno>
#include <new>

namespace varnex {

int append_to_memory(std::string& memory, const char* data, std::size_t size) {
  try {
    memory.append(data, size);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}

int OutputStorage::open(const std::string& name, const InputIdentities& inputs,
                        OpenedOutput& opened) {
  opened = OpenedOutput{};
  if (in_memory_) {
    try {
      const std::lock_guard<std::mutex> lock(mutex_);
      // operator[] adds a missing name; clear empties one opened before, as emptying a file would.
      std::string& bytes = memory_files_[name];
      bytes.clear();
      opened.memory = &bytes;
    } catch (const std::bad_alloc&) {
      return ENOMEM;
    }
    return 0;
  }
  int fd = -1;
  int err = open_for_writing_unemptied(name, fd);
  if (err != 0) return err;
  err = identify_file(fd, opened.identity);
  // Checked before emptying, so an input reached by this name is never cut short.
  if (err == 0 && inputs.include(opened.identity)) err = kSameFileAsInput;
  // A file that is empty already is left alone: a new channel file costs
  // no system call more. Devices are written as they are.
  if (err == 0 && opened.identity.regular && opened.identity.size > 0) {
    err = empty_file(fd);
    if (err == 0) opened.identity.size = 0;
  }
  if (err != 0) {
    close_file(fd);
    opened.identity = FileIdentity{};
    return err;
  }
  opened.fd = fd;
  return 0;
}

int OutputStorage::open_unemptied(const std::string& name, bool& created,
                                  OpenedOutput& opened) {
  opened = OpenedOutput{};
  created = false;
  if (in_memory_) {
    try {
      const std::lock_guard<std::mutex> lock(mutex_);
      // An existing name keeps its bytes; made is true only for a new entry.
      const auto [file, made] = memory_files_.try_emplace(name);
      opened.memory = &file->second;
      created = made;
    } catch (const std::bad_alloc&) {
      return ENOMEM;
    }
    return 0;
  }
  int fd = -1;
  int err = open_for_writing_unemptied(name, fd, &created);
  if (err != 0) return err;
  err = identify_file(fd, opened.identity);
  if (err != 0) {
    close_file(fd);
    opened.identity = FileIdentity{};
    return err;
  }
  opened.fd = fd;
  return 0;
}

int OutputStorage::remove(const std::string& name) {
  if (!in_memory_) return remove_file(name);
  const std::lock_guard<std::mutex> lock(mutex_);
  // A name that was never opened gives ENOENT.
  return memory_files_.erase(name) > 0 ? 0 : ENOENT;
}

}  // namespace varnex
