-- Sieve of Eratosthenes over a boolean array: the primes up to n counted, with a small checksum
-- of their last digits.
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(4000000, function(n)
  local flags = {}
  for i = 0, n do flags[i] = true end
  local i = 2
  while i * i <= n do
    if flags[i] then
      for j = i * i, n, i do flags[j] = false end
    end
    i = i + 1
  end
  local count, digits = 0, 0
  for k = 2, n do
    if flags[k] then
      count = count + 1
      digits = digits + k % 10
    end
  end
  return count * 1000 + digits % 1000
end)
