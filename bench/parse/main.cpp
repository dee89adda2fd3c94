// Parse throughput per language: a fixed snippet per language is repeated
// into a corpus of about 1 MiB and parsed (symbols, parents, relations,
// passes, displays) several times; prints MB/s of source per language.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/index/parser.hpp"

namespace {

// Measures how fast parse_source handles each language by growing one short snippet into a large
// corpus and timing repeated full parses. Each Sample pairs a registry name with its snippet; main
// looks the name up, builds the corpus, makes one untimed warm-up call, then runs the timed rounds
// and prints a table row. A failed parse in a timed round ends the run with exit code 1, so rows
// already printed stay but later languages are not measured.
struct Sample {
    // Must be a name the language registry resolves, because main dereferences the entry it gets
    // back straight away.
    std::string_view language;
    // Appended whole, again and again, so it has to parse when it follows a copy of itself; the
    // trailing newline in each snippet keeps the last line of one copy apart from the first line
    // of the next.
    std::string_view unit;
};

// The raw strings use the bare delimiter, so a snippet must not contain a closing parenthesis
// directly followed by a double quote, which would end the literal early.
constexpr Sample kSamples[] = {
    {"rust", R"(/// A point.
pub struct Point { pub x: i32, pub y: i32 }
impl Point {
    pub fn new(x: i32, y: i32) -> Self { Point { x, y } }
    pub(crate) fn norm(&self) -> f64 { ((self.x * self.x + self.y * self.y) as f64).sqrt() }
}
pub enum Shape { Circle(Point, u32), Square { corner: Point, side: u32 } }
fn area(s: &Shape) -> u64 { match s { Shape::Circle(_, r) => (*r as u64) * 3, Shape::Square { side, .. } => *side as u64 } }
)"},
    {"typescript", R"(import { load } from "./load";
export interface User { id: number; name: string }
export class Repo extends Base implements Store {
  constructor(private readonly db: Db) { super(); }
  async find(id: number): Promise<User | undefined> { return this.db.get(id); }
}
export const byId = (users: User[], id: number) => users.find((u) => u.id === id);
type Id = string | number;
)"},
    {"tsx", R"(import React from "react";
export function Card({ title }: { title: string }) { return <div className="card"><Title text={title} /></div>; }
export const List = ({ items }: Props) => <ul>{items.map((i) => <Item key={i.id} item={i} />)}</ul>;
)"},
    {"python", R"(import os
from a.b import c

class Repo(Base):
    def __init__(self, db, *args, **kwargs):
        self.db = db

    @staticmethod
    def find(key: str = "x"):
        return os.path.join(key, c(key))
)"},
    {"go", R"(package store
import "fmt"
type Server struct { Addr string; port int }
type Handler interface { Serve(ctx Context) error }
func (s *Server) Start(ctx Context) error { fmt.Println(s.Addr); return nil }
const Limit = 42
)"},
    {"javascript", R"(const fs = require("fs");
import { a } from "./a.js";
export class Loader extends Base { get size() { return this.n; } load(path) { return fs.readFileSync(path); } }
export function run(opts = {}, ...rest) { return new Loader(opts).load(rest[0]); }
const LIMIT = 8080;
)"},
    {"html", R"(<div class="card" id="c1"><a href="/x" title="go">Home</a><img src="a.png" alt="a"/>
<form action="/s" method="post"><input name="q" placeholder="search"><button>Go</button></form></div>
)"},
    {"css", R"(.card { color: red; margin: 0 auto; animation: spin 1s linear }
.card__title--active { font-weight: bold; padding: var(--gap) }
#main > .btn-primary:hover { background: #fff }
@keyframes spin { 0% { transform: rotate(0) } 100% { transform: rotate(360deg) } }
)"},
    {"c", R"(#include <stdio.h>
/** Frees the list. */
static void list_free(struct list *l) { while (l) { struct list *n = l->next; free(l); l = n; } }
struct list { int value; struct list *next; };
typedef int (*cmp_t)(const void *, const void *);
enum color { RED, GREEN = 2, BLUE };
const char *name_of(int id);
)"},
    {"cpp", R"(#include <vector>
namespace app {
template <typename T> class Box final : public Base<T> {
public:
    explicit Box(T v) : v_(v) {}
    virtual int size() const override = 0;
    T get() const { return v_; }
private:
    T v_;
};
int Widget::draw() { return helper(std::vector<int>{}); }
}
)"},
    {"csharp", R"(using System;
namespace App.Tools {
public class Repo : IRepo {
    public int Count { get; private set; }
    public async Task<int> LoadAsync<T>(string path, CancellationToken ct = default) { Console.WriteLine(path); return 1; }
    private readonly int a, b;
}
public enum Level : byte { Low = 1, High }
}
)"},
};

// A lower bound, not an exact size: whole snippets are appended until it is reached, so a 300-byte
// snippet stops at 3,496 copies, or 1,048,800 bytes.
constexpr std::size_t kCorpusBytes = 1 << 20;
constexpr int kRounds = 5;

}  // namespace

int main() {
    const auto& registry = quorvane::languages::language_registry();
    // The column widths here mirror those in the row format at the end of the loop; change both
    // together.
    std::printf("%-12s %10s %10s %10s\n", "language", "bytes", "symbols", "MB/s");
    for (const Sample& sample : kSamples) {
        const auto* entry = registry.by_name(sample.language);
        std::string corpus;
        while (corpus.size() < kCorpusBytes) corpus.append(sample.unit);
        std::size_t symbols = 0;
        (void)quorvane::core::parse_source(corpus.substr(0, 1024), *entry);  // compile the queries first
        // Corpus building and the warm-up parse are finished by now, so neither counts towards the
        // speed.
        const auto start = std::chrono::steady_clock::now();
        for (int round = 0; round < kRounds; ++round) {
            // The result is destroyed at the end of each round, so freeing it is part of the
            // measured time.
            auto parsed = quorvane::core::parse_source(corpus, *entry);
            if (!parsed) {
                std::fprintf(stderr, "%s: %s\n", entry->name.c_str(), parsed.error().display().c_str());
                return 1;
            }
            // Overwritten rather than summed: the table shows the symbols of one parse, not of all
            // rounds.
            symbols = parsed->symbols.size();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Uses the real corpus size, since it overshoots the minimum. The unit is 1,048,576 bytes:
        // five rounds over 1,048,576 bytes give 5.0, and 0.25 seconds for them prints as 20.00.
        const double mb = static_cast<double>(corpus.size()) * kRounds / (1024.0 * 1024.0);
        std::printf("%-12s %10zu %10zu %10.2f\n", entry->name.c_str(), corpus.size(), symbols, mb / seconds);
    }
    return 0;
}
