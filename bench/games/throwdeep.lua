-- A parser loop over pseudo-random character codes: parse_digit throws a table for anything but
-- a digit (four codes in five), two calls below the protected call in the loop, whose handler
-- reads the table's fields. Returns a checksum of the values parsed and the errors caught.
local function parse_digit(code, pos)
  if code < 48 or code > 57 then error({ code = code, pos = pos, depth = 2 }) end
  return code - 48
end
local function parse_token(code, pos)
  local d = parse_digit(code, pos)
  return d * 3 + 1
end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(600000, function(n)
  local seed, sum, errors, bad = 5, 0, 0, 0
  for i = 0, n - 1 do
    seed = (seed * 16807) % 2147483647
    local code = 40 + seed % 50
    local ok, v = pcall(parse_token, code, i)
    if ok then
      sum = sum + v
    else
      errors = errors + 1
      bad = (bad + v.code * 7 + v.pos % 13 + v.depth) % 1000003
    end
  end
  return ((sum * 31 + bad) % 1000003) * 1000 + errors % 1000
end)
