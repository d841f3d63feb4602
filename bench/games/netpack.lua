-- Buffers: each frame the state of 32 entities is packed as a network packet would be (a header
-- of u8 and u16, per entity u16, s32, s32, s16 and f32, a closing string), then unpacked from the
-- start as the receiver does, which applies it and moves the entities for the next frame.
-- Returns a checksum of everything read.
local pack, unpack, concat, floor = string.pack, string.unpack, table.concat, math.floor
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(8000, function(n)
  local ex, ey, ehp = {}, {}, {}
  for i = 0, 31 do ex[i] = (i * 17) % 500; ey[i] = (i * 29) % 400; ehp[i] = 100 - i * 9 end
  local check = 0
  for f = 0, n - 1 do
    local parts = { pack("<BI2B", 7, f % 65536, 32) }
    for i = 0, 31 do
      parts[#parts + 1] = pack("<I2i4i4i2f", i, ex[i], ey[i], ehp[i], ex[i] * 0.25)
    end
    parts[#parts + 1] = pack("z", "end")
    local buf = concat(parts)
    local size = #buf
    local type, frame, count, pos = unpack("<BI2B", buf)
    for _ = 0, count - 1 do
      local id, px, py, hp, fx
      id, px, py, hp, fx, pos = unpack("<I2i4i4i2f", buf, pos)
      check = (check + id * 3 + px + py * 7 + hp + floor(fx)) % 1000003
      ex[id] = (px + 3 + f % 5) % 500
      ey[id] = (py + 1 + id % 3) % 400
      ehp[id] = (hp + 995) % 1000 - 500
    end
    local tag = unpack("z", buf, pos)
    check = (check + size + type + frame + #tag) % 1000003
  end
  return check
end)
