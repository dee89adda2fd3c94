#pragma once
// Answers kept between writes: the JSON text of a read and, for a client
// that takes a coding, its coded form, both computed once per index version.
//
// - `kept_answer` keeps them in the index's memo cache (a few large answers
//   every page asks for: the file tree, the graph overview, directory levels);
// - `BoundedAnswers` keeps many answers of one kind (one per symbol name and
//   page) up to a byte budget, the least recently used going first, and forgets
//   all of them when the index is replaced or written.
#include <quorvane/core/store/store.hpp>
#include <quorvane/net/content_coding.hpp>
#include <quorvane/net/response.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quorvane::server {

struct KeptAnswer {
    std::shared_ptr<const std::string> text;
    std::shared_ptr<const std::string> coded;  // none: send the text as it is
};

using ComputeText = std::function<quorvane::Result<std::string>()>;

// `compute()` kept under `key` in the memo cache of `store`'s index for every
// read until the next write, and its form in `coding` when the text is
// large enough to be coded.
quorvane::Result<KeptAnswer> kept_answer(core::Store& store, const std::string& key, net::ContentCoding coding,
                                         const ComputeText& compute);

// The reply of a kept answer: its coded form with its headers, or its text.
net::Response kept_reply(const KeptAnswer& answer, net::ContentCoding coding);

class BoundedAnswers {
public:
    explicit BoundedAnswers(std::size_t max_bytes) : max_bytes_(max_bytes) {}

    // The kept answer for `key` in a read of `store`, else `compute()`, kept
    // (with its coded form) while the index is the read's and has not been
    // written. Outside a read nothing is kept.
    quorvane::Result<KeptAnswer> get(core::Store& store, const std::string& key, net::ContentCoding coding,
                                     const ComputeText& compute);

    // Bytes held (keys, texts and coded forms).
    std::size_t bytes() const;
    // Forgets every kept answer.
    void clear();

private:
    struct Entry {
        std::string key;
        KeptAnswer answer;
        net::ContentCoding coding = net::ContentCoding::identity;
        std::size_t bytes = 0;
    };

    // With mutex_ held: forgets everything unless the kept answers are of
    // this index at this write count.
    void follow(const std::shared_ptr<core::MemoCache>& index, std::uint64_t writes);
    void keep(Entry entry);
    static std::string slot(const std::string& key, net::ContentCoding coding);

    const std::size_t max_bytes_;
    mutable std::mutex mutex_;
    std::weak_ptr<core::MemoCache> index_;
    std::uint64_t writes_ = 0;
    std::list<Entry> entries_;  // the most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> by_slot_;
    std::size_t bytes_ = 0;
};

}  // namespace quorvane::server
