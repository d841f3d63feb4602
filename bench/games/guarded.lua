-- Try/catch with throws in a loop: a cell parser throws a string for one kind of bad input and a
-- table with a code for another; the loop around it throws a number itself when a value is too
-- large. The handler tells the thrown values apart by their type and counts them. Returns a
-- checksum of the good values and of what was caught.
local function parse_cell(v)
  if v % 13 == 0 then error("bad cell", 0) end
  if v % 29 == 0 then error({ code = v % 7, where = "cell" }, 0) end
  return v * 2
end
local function attempt(i)
  local v = parse_cell(i % 1000 + 1)
  if v > 1900 then error(i, 0) end
  return v
end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(1000000, function(n)
  local ok, bad_text, code_sum, numbers = 0, 0, 0, 0
  for i = 0, n - 1 do
    local good, r = pcall(attempt, i)
    if good then ok = ok + r
    elseif type(r) == "string" then bad_text = bad_text + 1
    elseif type(r) == "table" then code_sum = code_sum + r.code
    else numbers = numbers + r % 10 end
  end
  return ok % 1000003 + bad_text * 7 + code_sum * 11 + numbers
end)
