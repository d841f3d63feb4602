-- The work of bench_lang in Lua 5.4: prints "<name> <seconds>" per benchmark (the median of
-- five runs), each checked as bench_lang checks its own.
local TEXT_BYTES, PUSH, SORT, DEPTH, FAN, SOURCES = 1000000, 1000000, 1000000, 6, 4, 10000

local function make_text()
  local syl = { "la", "k\xC3\xA9", "\xE4\xB8\xAD", "mo", "\xF0\x9F\x99\x82", "ri", "\xC3\x9F", "ta" }
  local parts, size, i = {}, 0, 0
  while size < TEXT_BYTES do
    local w = syl[i % 8 + 1] .. syl[(i * 5 + 3) % 8 + 1] .. tostring(i % 10)
    parts[#parts + 1] = w
    size = size + #w + (i > 0 and 1 or 0)
    i = i + 1
  end
  parts[#parts + 1] = "needle"
  return table.concat(parts, " ")
end
local text = make_text()

local function median(f)
  local t = {}
  for k = 1, 5 do
    collectgarbage("collect")
    local c = os.clock()
    f()
    t[k] = os.clock() - c
  end
  table.sort(t)
  return t[3]
end

local function split(s, sep)
  local out, n, at = {}, 0, 1
  while true do
    local i = string.find(s, sep, at, true)
    if not i then break end
    n = n + 1; out[n] = string.sub(s, at, i - 1)
    at = i + #sep
  end
  n = n + 1; out[n] = string.sub(s, at)
  return out
end

local words = split(text, " ")
local function check(ok, what) if not ok then error(what) end end

local results = {}
results.split = median(function() check(#split(text, " ") == #words, "split") end)
results.replace_all = median(function()
  local r = string.gsub(text, "k\xC3\xA9", "KE")
  check(not string.find(r, "k\xC3\xA9", 1, true), "replace")
end)
results.pos = median(function() check(string.find(text, "needle", 1, true) == #text - 5, "pos") end)
results.join = median(function() check(table.concat(words, " ") == text, "join") end)
results.push = median(function()
  local a = {}
  for i = 0, PUSH - 1 do a[#a + 1] = i end
  check(#a == PUSH, "push")
end)

local function sort_input()
  local v, x = {}, 12345
  for i = 1, SORT do
    x = (x * 1103515245 + 12345) % 2147483648
    v[i] = x % 1000000
  end
  return v
end
local function sorted_check(v)
  for i = 2, #v do check(v[i - 1] <= v[i], "sort") end
end
local function sort_median(cmp)
  local t = {}
  for k = 1, 5 do
    local v = sort_input()
    collectgarbage("collect")
    local c = os.clock()
    table.sort(v, cmp)
    t[k] = os.clock() - c
    sorted_check(v)
  end
  table.sort(t)
  return t[3]
end
results.sort_builtin = sort_median(nil)
results.sort_script = sort_median(function(a, b) return a - b < 0 end)

local function make_tree(depth)
  local s = { name = "node", value = depth, list = { 1, 2, 3 } }
  if depth > 1 then
    local kids = {}
    for i = 1, FAN do kids[i] = make_tree(depth - 1) end
    s.kids = kids
  end
  return s
end
local function deep_copy(v, seen)
  if type(v) ~= "table" then return v end
  if seen[v] then return seen[v] end
  local c = {}
  seen[v] = c
  for k, x in pairs(v) do c[k] = deep_copy(x, seen) end
  return c
end
local tree = make_tree(DEPTH)
results.clone = median(function() check(deep_copy(tree, {}) ~= tree, "clone") end)

-- Timers counted in frames, each calling its function when its period has passed.
ticks = 0
local function tick() ticks = ticks + 1 end
local sources = {}
for i = 1, SOURCES do sources[i] = { elapsed = 0, period = 1, callback = tick } end
local function frame()
  for i = 1, #sources do
    local s = sources[i]
    s.elapsed = s.elapsed + 1
    if s.elapsed >= s.period then
      s.elapsed = s.elapsed % s.period
      s.callback()
    end
  end
end
local frames = 0
results.time_sources = median(function()
  for k = 1, 100 do frame() end
  frames = frames + 100
end) / 100
check(ticks == frames * SOURCES, "time sources")

for _, name in ipairs({ "split", "replace_all", "pos", "join", "push", "sort_builtin", "sort_script", "clone",
  "time_sources" }) do
  print(name, results[name])
end
