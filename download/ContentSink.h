#pragma once
// Where a content file's body goes while it downloads: handed in pieces to
// the file committer, which writes it beside its place in the data folder on
// a thread of its own (a 64 MiB video is never held in memory whole, and no
// disk write holds up the frame loop), watched on the way for the text that
// makes an answer unusable. Nothing replaces the stored file until the
// download is known to be usable and its commit has ended.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/platform/FileCommitter.h"
#include "engine/web/WebClient.h"

// Finds a text in a body that arrives in pieces, a match across two pieces
// included, with ASCII letters compared without case (as the C locale folds
// them).
class TextWatch {
public:
    explicit TextWatch(std::string_view text);
    void Feed(std::string_view piece);
    bool Found() const { return m_Found; }

private:
    bool Search(std::string_view hay) const;

    std::string m_Needle;  // folded
    std::array<uint8_t, 256> m_Skip{};
    std::string m_Tail;  // the last bytes seen, one fewer than the needle
    bool m_Found = false;
};

class ContentSink : public engine::IBodySink {
public:
    // Needs a running engine (its file committer). Nothing reaches the disk
    // until the first piece is handed over.
    explicit ContentSink(const std::string& target);

    bool Write(std::string_view bytes) override;
    std::string Error() const override;

    // The usable-answer rule for a body that has arrived whole.
    bool Usable(long responseCode) const;
    // Why the rule refuses the answer ("status 503, an empty body"), for the
    // log: an unusable body is often empty and says nothing itself.
    std::string UnusableReason(long responseCode) const;
    // Hands over the rest and asks for the commit; nothing may be written
    // afterwards.
    std::shared_ptr<engine::FileCommit> Commit();

    // The same rule for a body held in memory.
    static bool Usable(std::string_view body, long responseCode);

private:
    static bool Usable(uint64_t bytes, bool saysNotFound, long responseCode);

    engine::FileCommitter& m_Committer;
    std::shared_ptr<engine::StagedFile> m_File;
    std::string m_Buffer;  // bytes not handed over yet
    size_t m_BufferedBytes = 0;
    TextWatch m_NotFound;
    uint64_t m_Bytes = 0;
};
