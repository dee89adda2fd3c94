/*
 * Keeps computed JSON answers, plain and compressed, so repeated reads skip both steps.
 * kept_answer caches through the store, while BoundedAnswers holds its own list, limited in bytes
 * and emptied when the store's index or write count changes. kept_reply turns either result into a
 * response and prefers the coded form.
 */
#include "quorvane/server/common/kept_answer.hpp"

namespace quorvane::server {
namespace {

bool worth_coding(const std::string& text, net::ContentCoding coding) {
    return coding != net::ContentCoding::identity && text.size() >= net::kCompressMinBytes;
}

}  // namespace

quorvane::Result<KeptAnswer> kept_answer(core::Store& store, const std::string& key, net::ContentCoding coding,
                                         const ComputeText& compute) {
    KeptAnswer answer;
    answer.text = QV_TRY(core::cached_for_read<std::string>(store, key, compute));
    if (!worth_coding(*answer.text, coding)) return answer;
    const std::string coded_key = key + ":" + std::string(net::coding_name(coding));
    answer.coded = QV_TRY(core::cached_for_read<std::string>(
        store, coded_key, [&]() -> quorvane::Result<std::string> { return net::encode_body(*answer.text, coding); }));
    return answer;
}

net::Response kept_reply(const KeptAnswer& answer, net::ContentCoding coding) {
    if (!answer.coded) return net::Response::json_text(*answer.text);
    net::Response response = net::Response::json_text(*answer.coded);
    response.headers.set("content-encoding", std::string(net::coding_name(coding)));
    response.headers.add("vary", "accept-encoding");
    return response;
}

// The zero byte keeps the key and the coding name apart in the joined string.
std::string BoundedAnswers::slot(const std::string& key, net::ContentCoding coding) {
    std::string out = key;
    out += '\0';
    out += net::coding_name(coding);
    return out;
}

void BoundedAnswers::clear() {
    const std::lock_guard lock(mutex_);
    entries_.clear();
    by_slot_.clear();
    bytes_ = 0;
}

// The caller holds mutex_. Any change of index or write count drops all entries, so those present
// belong to one state of the store.
void BoundedAnswers::follow(const std::shared_ptr<core::MemoCache>& index, std::uint64_t writes) {
    if (index_.lock() == index && writes_ == writes) return;
    entries_.clear();
    by_slot_.clear();
    bytes_ = 0;
    index_ = index;
    writes_ = writes;
}

void BoundedAnswers::keep(Entry entry) {
    const std::string name = slot(entry.key, entry.coding);
    if (const auto old = by_slot_.find(name); old != by_slot_.end()) {
        bytes_ -= old->second->bytes;
        entries_.erase(old->second);
        by_slot_.erase(old);
    }
    // Checked after the old entry is gone, so an oversized answer leaves its slot empty.
    if (entry.bytes > max_bytes_) return;
    bytes_ += entry.bytes;
    entries_.push_front(std::move(entry));
    by_slot_.emplace(name, entries_.begin());
    // Drops from the least recently used end. With a limit of 100 and entries of 60 and 30, adding
    // 40 makes 130; dropping the 30 at the end gives 100, which fits. The new entry is at the
    // front and fits alone, so it survives.
    while (bytes_ > max_bytes_) {
        const Entry& last = entries_.back();
        bytes_ -= last.bytes;
        by_slot_.erase(slot(last.key, last.coding));
        entries_.pop_back();
    }
}

quorvane::Result<KeptAnswer> BoundedAnswers::get(core::Store& store, const std::string& key, net::ContentCoding coding,
                                                 const ComputeText& compute) {
    // Read before computing: if a write lands meanwhile, the answer is filed under the older count
    // and dropped once a newer one is seen.
    const auto version = store.read_version();
    const auto& index = store.memo();
    KeptAnswer answer;
    if (version && index) {
        std::lock_guard lock(mutex_);
        follow(index, *version);
        if (coding != net::ContentCoding::identity) {
            if (const auto found = by_slot_.find(slot(key, coding)); found != by_slot_.end()) {
                entries_.splice(entries_.begin(), entries_, found->second);
                // This entry has no text, only coded, so callers must test coded first, as
                // kept_reply does.
                return found->second->answer;
            }
        }
        if (const auto found = by_slot_.find(slot(key, net::ContentCoding::identity)); found != by_slot_.end()) {
            entries_.splice(entries_.begin(), entries_, found->second);
            answer = found->second->answer;
            if (!worth_coding(*answer.text, coding)) return answer;
        }
    }
    // Computed outside the lock: other reads go on meanwhile.
    if (!answer.text) answer.text = std::make_shared<const std::string>(QV_TRY(compute()));
    if (worth_coding(*answer.text, coding)) {
        answer.coded = std::make_shared<const std::string>(net::encode_body(*answer.text, coding));
    }
    if (!version || !index) return answer;
    std::lock_guard lock(mutex_);
    // A later write's answers are not replaced by this read's.
    if (index_.lock() == index && writes_ > *version) return answer;
    follow(index, *version);
    // Another read may have stored the same text while this one was computing.
    if (!by_slot_.contains(slot(key, net::ContentCoding::identity))) {
        keep(Entry{key, KeptAnswer{answer.text, nullptr}, net::ContentCoding::identity,
                   key.size() + answer.text->size()});
    }
    // The coded entry holds only the coded form; the plain one holds the text.
    if (answer.coded) keep(Entry{key, KeptAnswer{nullptr, answer.coded}, coding, key.size() + answer.coded->size()});
    return answer;
}

std::size_t BoundedAnswers::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

}  // namespace quorvane::server
