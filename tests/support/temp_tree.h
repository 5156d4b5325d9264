// Small directory trees for tests, made in a fresh temporary directory and
// removed with it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tovik::test {

class temp_tree {
  public:
    temp_tree();
    ~temp_tree();
    temp_tree(const temp_tree&) = delete;
    temp_tree& operator=(const temp_tree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path path(std::string_view relative) const { return root_ / relative; }
    std::string str() const { return root_.string(); }

    // Makes a file (and the directories on its way) holding `content`.
    std::filesystem::path file(std::string_view relative, std::string_view content = "");
    // Makes a directory and the directories on its way.
    std::filesystem::path dir(std::string_view relative);
    // Makes a directory that only its owner may enter (mode 0700), as the
    // browser's scratch directory must be.
    std::filesystem::path private_dir(std::string_view relative);
    // The whole content of a file; empty when it cannot be read.
    std::string read(std::string_view relative) const;
    bool exists(std::string_view relative) const;

  private:
    std::filesystem::path root_;
};

// The whole content of any file.
std::string read_file(const std::filesystem::path& path);

} // namespace tovik::test
