/*
 * Fetches, checks and caches the maker's XML descriptor. GetDescriptor returns at once when a copy
 * is loaded; otherwise it downloads and parses without the lock and takes it again only to store
 * the result. Descriptor hands out a copy, so a later reset cannot change what a reader holds.
 */
#include "net/server_descriptor.h"

#include "base/text_helpers.h"
#include "config/settings.h"
#include "net/maker_request.h"

#include <pugixml.hpp>

#include <algorithm>
#include <iterator>
#include <mutex>

namespace vistrel {

namespace {

std::mutex g_lock;
TKonfigSerwerVL g_descriptor;

}

int ParseDescriptor(const std::string& text, TKonfigSerwerVL& descriptor)
{
    descriptor.loaded = false;
    pugi::xml_document document;
    // parse_declaration keeps the XML declaration as a node of its own: declaration and root make
    // two children and pass the count below, a bare root makes one and is refused.
    if (!document.load_string(text.c_str(), pugi::parse_default | pugi::parse_declaration))
        return -1;
    // A document that is only its root element is not a descriptor.
    if (std::distance(document.children().begin(), document.children().end()) <= 1)
        return -1;
    const pugi::xml_node root = document.child("VISTREL");
    const pugi::xml_attribute lang = root.attribute("LANG");
    if (!root || !lang)
        return -1;
    const auto count = ParseInteger(lang.value());
    if (!count || *count < 0 || *count > 100000)
        return -1;
    const pugi::xml_node user = root.child("USER");
    if (!user || !user.attribute("SERWER") || !user.attribute("REGUSER"))
        return -1;
    const pugi::xml_node download = root.child("DOWNLOAD");
    if (!download || !download.attribute("SERWER"))
        return -1;

    // Filled apart and moved over at the end, so a refusal clears only the caller's loaded flag.
    TKonfigSerwerVL parsed;
    parsed.languageCount = static_cast<int>(*count);
    // The three languages of the station always have their positions.
    const size_t size = 3;
    parsed.version.resize(size);
    parsed.downloadFolder.resize(size);
    parsed.downloadFile.resize(size);
    parsed.registrationHost = user.attribute("SERWER").value();
    parsed.registrationPath = user.attribute("REGUSER").value();
    parsed.downloadHost = download.attribute("SERWER").value();
    const char* const languages[] = { "POL", "ANG", "NOR" };
    for (size_t i = 0; i < 3; ++i) {
        // pugixml answers a missing node or attribute with an empty value, so an absent language
        // keeps its position with empty strings.
        const pugi::xml_node node = download.child(languages[i]);
        parsed.version[i] = node.attribute("VER").value();
        parsed.downloadFolder[i] = node.attribute("KAT_DOWNLOAD").value();
        parsed.downloadFile[i] = node.attribute("FILE_DOWNLOAD").value();
    }
    parsed.loaded = true;
    descriptor = std::move(parsed);
    return 0;
}

int GetDescriptor()
{
    {
        std::lock_guard lock(g_lock);
        if (g_descriptor.loaded)
            return 0;
    }
    // Two threads may both get here and fetch; the last to store wins.
    const HttpReply reply = MakerGet(General().makerHost, "/zdalnydostep.xml");
    if (!reply.ok)
        return -1;
    TKonfigSerwerVL parsed;
    if (ParseDescriptor(reply.body, parsed) != 0)
        return -1;
    std::lock_guard lock(g_lock);
    g_descriptor = std::move(parsed);
    return 0;
}

TKonfigSerwerVL Descriptor()
{
    std::lock_guard lock(g_lock);
    return g_descriptor;
}

void ResetDescriptor()
{
    std::lock_guard lock(g_lock);
    g_descriptor = {};
}

}
