/*
 * Exercises the checks that decide whether a downloaded body may be kept: the search for a refusal
 * text, the rule on body and status, and the sink that joins both while storing. Pieces go through
 * Write in order, Usable is asked with the status, and only then does Commit put the file in
 * place.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/ContentSink.h"
#include "download/DownloadManager.h"
#include "engine/core/Engine.h"
#include "engine/platform/Files.h"

namespace {

// The extra text follows the run of characters, so Repeated('n', 1000, "ot found") holds the text
// only through its last n.
std::string Repeated(char c, size_t count, std::string_view then = {}) {
    std::string out(count, c);
    out.append(then);
    return out;
}

TEST(TextWatch, FindsTheTextInAnyLetterCaseAndAcrossPieces) {
    struct Case {
        std::vector<std::string> pieces;
        bool found;
    } cases[] = {
        {{"page not found"}, true},
        {{"Error 404: Not Found."}, true},
        {{"NOT FOUND"}, true},
        {{"not", " found"}, true},
        {{"no", "t fo", "und"}, true},
        {{"n", "o", "t", " ", "f", "o", "u", "n", "d"}, true},
        {{"not foun"}, false},
        {{"not  found"}, false},
        {{"not fo", "", "und"}, true},
        {{"not fou", "nX"}, false},
        {{"nnot found"}, true},
        {{Repeated('n', 1000, "ot found")}, true},
        {{"binary \x01\xff not\tfound"}, false},
        {{""}, false},
    };
    for (const auto& c : cases) {
        TextWatch watch("not found");
        std::string joined;
        for (const auto& p : c.pieces) {
            watch.Feed(p);
            joined += p + "|";
        }
        EXPECT_EQ(watch.Found(), c.found) << joined;
    }
    // Every place the text can be split between two pieces.
    const std::string body = Repeated('x', 5000, "Not Found") + Repeated('y', 100);
    // The text fills positions 5000 to 5008, so these cuts fall before it, at each place inside it
    // and after it.
    for (size_t cut = 4990; cut <= 5010; ++cut) {
        TextWatch watch("not found");
        watch.Feed(std::string_view(body).substr(0, cut));
        watch.Feed(std::string_view(body).substr(cut));
        EXPECT_TRUE(watch.Found()) << "cut at " << cut;
    }
}

TEST(UsableAnswer, AnEmptyBodyAStatusOf204OrMoreOrTheTextMakeItUnusable) {
    struct Case {
        std::string body;
        long status;
        bool usable;
    } cases[] = {
        {"bytes", 200, true},    {"bytes", 203, true},
        {"bytes", 204, false},   {"bytes", 404, false},
        {"", 200, false},        {"file NOT found", 200, false},
        {"notfound", 200, true}, {std::string(3, '\0'), 200, true},
    };
    // HandlerError returns true for an answer that can be used, despite its name.
    for (const auto& c : cases)
        EXPECT_EQ(DownloadManager::HandlerError(c.body, c.status), c.usable)
            << c.body << " " << c.status;
}

TEST(ContentSink, ALargeBodyIsStoredWholeAndTheTextIsSeenAcrossHandedOverPieces) {
    engine::TempFolder dir;
    engine::Engine engine;
    const std::string target = (dir / "video/mp4/clip.mp4").string();
    // Pieces of 64 KiB, as a transfer hands them over, for 3 MiB.
    std::string body;
    // Each 64 KiB piece is one repeated letter from a to t, so a lost or swapped piece shows in
    // the comparison.
    for (int i = 0; body.size() < (3u << 20); ++i) body += std::string(65536, 'a' + i % 20);

    ContentSink good(target);
    for (size_t at = 0; at < body.size(); at += 65536)
        ASSERT_TRUE(good.Write(std::string_view(body).substr(at, 65536)));
    EXPECT_TRUE(good.Usable(200));
    auto commit = good.Commit();
    // Commit only starts the work; the engine has to run until the operation reports its end.
    ASSERT_TRUE(engine.RunUntil([&] { return commit->IsDone(); }, 30));
    ASSERT_TRUE(commit->Succeeded()) << commit->Error();
    EXPECT_EQ(engine::Files::ReadAll(target), body);

    // The text straddles the first hand-over (1 MiB) of a second download.
    std::string bad = body;
    // Four characters, "NoT ", end the first MiB and "FoUnD" opens the second.
    bad.replace((1u << 20) - 4, 9, "NoT FoUnD");
    ContentSink refused(target);
    for (size_t at = 0; at < bad.size(); at += 65536)
        ASSERT_TRUE(refused.Write(std::string_view(bad).substr(at, 65536)));
    EXPECT_FALSE(refused.Usable(200));
}

}  // namespace
