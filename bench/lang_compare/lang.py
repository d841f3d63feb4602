"""The work of bench_lang in CPython: prints "<name> <seconds>" per benchmark (the median of five
runs), each checked as bench_lang checks its own."""
import copy
import functools
import gc
import statistics
import time

TEXT_BYTES, PUSH, SORT, DEPTH, FAN, SOURCES = 1000000, 1000000, 1000000, 6, 4, 10000


def make_text():
    syl = ["la", "k\u00e9", "\u4e2d", "mo", "\U0001F642", "ri", "\u00df", "ta"]
    parts, size, i = [], 0, 0
    while size < TEXT_BYTES:
        w = syl[i % 8] + syl[(i * 5 + 3) % 8] + str(i % 10)
        parts.append(w)
        size += len(w.encode()) + (1 if i > 0 else 0)
        i += 1
    parts.append("needle")
    return " ".join(parts)


text = make_text()
words = text.split(" ")


def check(ok, what):
    if not ok:
        raise SystemExit("wrong " + what)


def median(f):
    t = []
    for _ in range(5):
        gc.collect()
        c = time.process_time()
        f()
        t.append(time.process_time() - c)
    return statistics.median(t)


def push():
    a = []
    for i in range(PUSH):
        a.append(i)
    check(len(a) == PUSH, "push")


def sort_input():
    v, x = [], 12345
    for _ in range(SORT):
        x = (x * 1103515245 + 12345) % 2147483648
        v.append(x % 1000000)
    return v


def sort_median(key):
    t = []
    for _ in range(5):
        v = sort_input()
        gc.collect()
        c = time.process_time()
        r = sorted(v, key=key)
        t.append(time.process_time() - c)
        check(all(r[i - 1] <= r[i] for i in range(1, len(r))), "sort")
    return statistics.median(t)


def make_tree(depth):
    s = {"name": "node", "value": depth, "list": [1, 2, 3]}
    if depth > 1:
        s["kids"] = [make_tree(depth - 1) for _ in range(FAN)]
    return s


ticks = 0


def tick():
    global ticks
    ticks += 1


class Source:
    __slots__ = ("elapsed", "period", "callback")

    def __init__(self):
        self.elapsed, self.period, self.callback = 0, 1, tick


sources = [Source() for _ in range(SOURCES)]


def frame():
    for s in sources:
        s.elapsed += 1
        if s.elapsed >= s.period:
            s.elapsed %= s.period
            s.callback()


def frames100():
    for _ in range(100):
        frame()


tree = make_tree(DEPTH)
results = {
    "split": median(lambda: check(len(text.split(" ")) == len(words), "split")),
    "replace_all": median(lambda: check("k\u00e9" not in text.replace("k\u00e9", "KE"), "replace")),
    "pos": median(lambda: check(text.find("needle") == len(text) - 6, "pos")),
    "join": median(lambda: check(" ".join(words) == text, "join")),
    "push": median(push),
    "sort_builtin": sort_median(None),
    "sort_script": sort_median(functools.cmp_to_key(lambda a, b: a - b)),
    "clone": median(lambda: check(copy.deepcopy(tree) is not tree, "clone")),
}
ticks = 0
results["time_sources"] = median(frames100) / 100
check(ticks == 500 * SOURCES, "time sources")
for name, seconds in results.items():
    print(name, seconds)
