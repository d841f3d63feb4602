-- A shop's receipt formatted as text, the way a game lays out a menu or a log: every round twelve
-- lines "3. cheese......  7 x  12.25 = 85.75", each from a numbered label (placeholders filled by
-- gsub), dot padding (string.rep), right-aligned fixed-point fields (%3.0f, %7.2f), the product
-- printed as a whole number when it is one and with two decimals otherwise, then a total line.
-- Returns a checksum of the texts' lengths and of one character of each.
local format, rep, floor = string.format, string.rep, math.floor
local function text_of(x)
  if x == floor(x) then return format("%d", x) end
  return format("%.2f", x)
end
local function fill(fmt, ...)
  local values = { ... }
  return (fmt:gsub("{(%d+)}", function(i) local v = values[tonumber(i) + 1]; return type(v) == "string" and v or text_of(v) end))
end
local names = { [0] = "apple", "bread", "cheese", "dates", "eggs", "flour", "grapes", "honey" }
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(50000, function(n)
  local check = 0
  for r = 0, n - 1 do
    local text, sum = "", 0
    for i = 0, 11 do
      local k = r * 12 + i
      local qty = k * 7 % 23 + 1
      local price = k * 37 % 1000 / 4
      local label = fill("{0}. {1}", i + 1, names[k % 8])
      local row = label .. rep(".", 14 - #label) .. format("%3.0f", qty) .. " x " .. format("%7.2f", price)
                  .. " = " .. text_of(qty * price)
      text = text .. row .. "\n"
      sum = sum + qty * price
    end
    text = text .. "total: " .. format("%11.2f", sum)
    check = (check * 31 + #text * 7 + text:byte(r % #text + 1)) % 1000000007
  end
  return check
end)
