-- The struct member work of bench_values done on a Lua table: a table of 4, 16 and 64 number
-- fields named m0, m1, ..., each field read, written, or read and written back plus one, by its
-- name, on every pass of a loop. Prints "<case> <fields> <ns per access>" for the cases get,
-- set and access (access counts its read and its write as two accesses).
--
-- The loop runs in Lua's interpreter, so its dispatch is part of every access here, while the
-- C++ side is a native loop over the same accesses. Running game code through our own
-- interpreter is set against Lua by the interpreter benchmarks.
--
-- usage: lua5.4 struct_access.lua [accesses per measurement, default 2e7]

local target = tonumber(arg and arg[1]) or 2e7
local sizes = { 4, 16, 64 }
local runs = 5

-- The statement each case repeats once per field, the name substituted for %s.
local statements = {
  get = "x = t.%s",
  set = "t.%s = 1.5",
  access = "t.%s = t.%s + 1.0",
}
local accessesPerField = { get = 1, set = 1, access = 2 }

-- Generated so that every field access is a constant-name lookup, the way game code names a
-- member, without an indirection through a key table.
local function compile(case, fields)
  local init, body = {}, {}
  for i = 0, fields - 1 do
    local name = "m" .. i
    init[#init + 1] = name .. " = 0.0"
    body[#body + 1] = "    " .. statements[case]:gsub("%%s", name)
  end
  local source = table.concat({
    "local passes = ...",
    "local t = { " .. table.concat(init, ", ") .. " }",
    "local x = 0.0",
    "local clock = os.clock",
    "local start = clock()",
    "for _ = 1, passes do",
    table.concat(body, "\n"),
    "end",
    "return clock() - start, x",
  }, "\n")
  return assert(load(source, "=" .. case .. fields))
end

local function median(values)
  table.sort(values)
  return values[(#values + 1) // 2]
end

for _, case in ipairs({ "get", "set", "access" }) do
  for _, fields in ipairs(sizes) do
    local fn = compile(case, fields)
    local perPass = fields * accessesPerField[case]
    local passes = math.max(1, math.floor(target / perPass))
    fn(passes // 10 + 1) -- warm up caches and the allocator
    local times = {}
    for r = 1, runs do
      times[r] = fn(passes) * 1e9 / (passes * perPass)
    end
    print(string.format("%s %d %.4f", case, fields, median(times)))
  end
end
