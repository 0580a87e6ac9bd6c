/*
 * Tests reading a whole file, telling directories from other paths, and reading and seeking in an
 * open stream, all on real files in the test's temporary folder. write_temp puts down the bytes a
 * case needs and hands its path to the function under test. A refused load ends the process, so
 * those cases run as death tests: a child process makes the call, and its exit code and message
 * are checked.
 */
#include "base/file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <sys/stat.h>

namespace {

// Binary mode keeps the bytes as given, and a file of the same name is overwritten, so a rerun
// starts from the same content.
std::string write_temp(const char* name, const std::string& bytes)
{
    const std::string path = ::testing::TempDir() + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

TEST(File, load_is_byte_exact_and_zero_terminated)
{
    // The length has to be given: built from the literal alone, the string would stop at the zero
    // byte, after 12 of its 18 bytes.
    const std::string bytes("line\r\nbinary\0\xff end", 18);
    const file_contents file = file_load(write_temp("file_exact.bin", bytes).c_str());
    ASSERT_EQ(file.length, bytes.size());
    EXPECT_EQ(file.text(), bytes);
    // The terminator sits just past the content and is not counted in length.
    EXPECT_EQ(file.c_str()[file.length], '\0');

    const file_contents empty = file_load(write_temp("file_empty.bin", "").c_str());
    EXPECT_EQ(empty.length, 0u);
    ASSERT_NE(empty.c_str(), nullptr);
    EXPECT_EQ(empty.c_str()[0], '\0');
}

TEST(File, load_of_a_missing_file_ends_the_program)
{
    const std::string path = ::testing::TempDir() + "no_such_file.ini";
    EXPECT_EXIT(file_load(path.c_str()), ::testing::ExitedWithCode(1),
                "ERROR: failed to open '" + path + "', exiting");
}

// Each of these opens, but has no length to trust: a directory reports a huge one, a device
// none, and a pipe without a writer would hold the program.
TEST(File, load_refuses_anything_but_a_regular_file)
{
    const std::string fifo = ::testing::TempDir() + "file_fifo";
    // A pipe left by an earlier run would make mkfifo fail.
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string paths[] = {::testing::TempDir(), "/dev/null", fifo};
    for (const std::string& path : paths)
        EXPECT_EXIT(file_load(path.c_str()), ::testing::ExitedWithCode(1),
                    "ERROR: failed to open '" + path + "', exiting")
            << path;
    std::remove(fifo.c_str());
}

TEST(File, dir_exists_only_for_directories)
{
    EXPECT_TRUE(dir_exists(::testing::TempDir().c_str()));
    EXPECT_FALSE(dir_exists(write_temp("file_not_dir", "x").c_str()));
    EXPECT_FALSE(dir_exists((::testing::TempDir() + "no_such_dir").c_str()));
}

TEST(File, stream_reads_and_seeks_from_start_or_current_position)
{
    std::FILE* f = std::fopen(write_temp("file_stream.bin", "0123456789").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buffer[16] = {};
    EXPECT_EQ(file_stream_read(f, buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "012");
    // Three bytes are read already, so two past the current position is offset 5.
    EXPECT_TRUE(file_stream_seek(f, 2, 1));
    EXPECT_EQ(file_stream_read(f, buffer, 2), 2u);
    EXPECT_EQ(std::string(buffer, 2), "56");
    EXPECT_TRUE(file_stream_seek(f, 1, 0));
    // From offset 1 only 9 of the 16 bytes asked for are left, so the read comes back short.
    EXPECT_EQ(file_stream_read(f, buffer, 16), 9u);
    EXPECT_EQ(std::string(buffer, 9), "123456789");
    EXPECT_FALSE(file_stream_seek(f, 0, 2));
    EXPECT_FALSE(file_stream_seek(f, -5, 0));
    std::fclose(f);
}

} // namespace
