-- Bit twiddling on whole numbers: a CRC-32 table built bit by bit, then the CRC-32 of n bytes
-- drawn from a xorshift generator (shifts, and, or, xor on 32-bit values).
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(1000000, function(n)
  local mask = 4294967295
  local tab = {}
  for i = 0, 255 do
    local c = i
    for _ = 0, 7 do
      if (c & 1) ~= 0 then c = 3988292384 ~ (c >> 1) else c = c >> 1 end
    end
    tab[i] = c
  end
  local x = 2463534242
  local crc = mask
  for _ = 1, n do
    x = (x ~ (x << 13)) & mask
    x = x ~ (x >> 17)
    x = (x ~ (x << 5)) & mask
    local b = (x >> 8) & 255
    crc = tab[(crc ~ b) & 255] ~ (crc >> 8)
  end
  return (crc ~ mask) | 0
end)
