// The files clients send ("--accept-files"): each arrives in parts into a
// temporary file of its slot in the home's "incoming/" folder and is renamed
// to the name the client gives once whole, so a reader never sees half a
// file. Sizes are bounded per file and per run; names never leave the folder.

#include "server/server.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

constexpr std::string_view k_part = "sendpart -";
constexpr std::string_view k_name = "namefile ";
constexpr size_t k_name_max = 128;

// Letters, digits, "_" and "."; never first a "." (no "..", no hidden
// file, nothing that could be a slot's temporary file).
bool good_name(std::string_view n)
{
    if (n.empty() || n.size() > k_name_max || n[0] == '.')
        return false;
    return std::all_of(n.begin(), n.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; });
}

std::string temp_path(uint32_t slot)
{
    return server_incoming_dir() + ".part" + std::to_string(slot);
}

void answer(server_state *s, uint32_t slot, uint8_t sub, std::string_view text)
{
    (void)net_reliable_push(&(*s->clients)[slot].out, sub, reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

void deny(server_state *s, uint32_t slot, const char *why)
{
    velk_say(VELK_LOG, "Client %u: file refused (%s)\n", slot, why);
    server_cancel_file(s, slot);
    answer(s, slot, NET_SUB_COMMAND, "senddenied");
}

void offer(server_state *s, uint32_t slot)
{
    server_cancel_file(s, slot);
    if (!s->options.accept_files)
        return deny(s, slot, "not accepting files");
    if (s->incoming_bytes >= SERVER_INCOMING_MAX)
        return deny(s, slot, "the run's limit is reached");
    std::string path = temp_path(slot);
    server_client &c = (*s->clients)[slot];
    c.upload.reset(data_open(path.c_str(), "wb"));
    if (!c.upload)
        return deny(s, slot, "can't write the incoming folder");
    answer(s, slot, NET_SUB_COMMAND, "sendready");
}

void part(server_state *s, uint32_t slot, std::string_view bytes)
{
    server_client &c = (*s->clients)[slot];
    if (!c.upload)
        return;  // parts already on their way when the file was refused
    if (c.upload_bytes + bytes.size() > SERVER_FILE_MAX || s->incoming_bytes + bytes.size() > SERVER_INCOMING_MAX)
        return deny(s, slot, "too large");
    if (data_write(c.upload.get(), bytes.data(), bytes.size()) != bytes.size())
        return deny(s, slot, "write failed");
    c.upload_bytes += uint32_t(bytes.size());
    s->incoming_bytes += bytes.size();
}

void finish(server_state *s, uint32_t slot, std::string_view name)
{
    server_client &c = (*s->clients)[slot];
    if (!c.upload)
        return;
    if (!good_name(name))
        return deny(s, slot, "bad name");
    bool flushed = data_flush(c.upload.get()) == 0;
    c.upload.reset();
    std::string to = server_incoming_dir() + std::string(name);
    if (!flushed || !data_rename(temp_path(slot).c_str(), to.c_str())) {
        (void)velk_remove(temp_path(slot).c_str());
        s->incoming_bytes -= std::min<uint64_t>(s->incoming_bytes, c.upload_bytes);
        c.upload_bytes = 0;
        return deny(s, slot, "write failed");
    }
    uint32_t size = c.upload_bytes;
    c.upload_bytes = 0;
    ++s->files_received;
    velk_say(VELK_LOG, "Client %u sent file \"%s\" (%u bytes)\n", slot, to.c_str(), size);
    char line[200];
    std::snprintf(line, sizeof line, "Server received '%.*s' (%u bytes)", int(name.size()), name.data(), size);
    answer(s, slot, NET_SUB_TEXT, line);
}

}  // namespace

std::string server_incoming_dir()
{
    const char *home = search_dir(0);
    return std::string(home ? home : "") + "incoming/";
}

bool server_file_command(server_state *s, uint32_t slot, std::string_view text)
{
    if (text == "sendfile")
        offer(s, slot);
    else if (text.substr(0, k_part.size()) == k_part)
        part(s, slot, text.substr(k_part.size()));
    else if (text.substr(0, k_name.size()) == k_name)
        finish(s, slot, text.substr(k_name.size()));
    else
        return false;
    return true;
}

void server_cancel_file(server_state *s, uint32_t slot)
{
    server_client &c = (*s->clients)[slot];
    if (!c.upload)
        return;
    c.upload.reset();
    (void)velk_remove(temp_path(slot).c_str());
    s->incoming_bytes -= std::min<uint64_t>(s->incoming_bytes, c.upload_bytes);
    c.upload_bytes = 0;
}
