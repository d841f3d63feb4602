; Sieve of Eratosthenes over an instance's boolean array: the primes up to n counted, with a
; small checksum of their last digits.
== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.i.e 0
    pop.v.i local $i$
fill:
    push.l.v $i$
    push.l.v $n$
    set.v.v le
    bf filled
    push.i.e 1
    conv.b.v
    push.l.v $i$
    conv.v.i
    pop.v.v self $flags$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b fill
filled:
    push.i.e 2
    pop.v.i local $i$
outer:
    push.l.v $i$
    push.l.v $i$
    mul.v.v
    push.l.v $n$
    set.v.v le
    bf sieved
    push.l.v $i$
    conv.v.i
    push.v self $flags$ []
    conv.v.b
    bf next
    push.l.v $i$
    push.l.v $i$
    mul.v.v
    pop.v.v local $j$
cross:
    push.l.v $j$
    push.l.v $n$
    set.v.v le
    bf next
    push.i.e 0
    conv.b.v
    push.l.v $j$
    conv.v.i
    pop.v.v self $flags$ []
    push.l.v $j$
    push.l.v $i$
    add.v.v
    pop.v.v local $j$
    b cross
next:
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b outer
sieved:
    push.i.e 0
    pop.v.i local $count$
    push.i.e 0
    pop.v.i local $digits$
    push.i.e 2
    pop.v.i local $k$
tally:
    push.l.v $k$
    push.l.v $n$
    set.v.v le
    bf done
    push.l.v $k$
    conv.v.i
    push.v self $flags$ []
    conv.v.b
    bf not_prime
    push.l.v $count$
    push.i.e 1
    add.i.v
    pop.v.v local $count$
    push.l.v $digits$
    push.l.v $k$
    push.i.e 10
    mod.i.v
    add.v.v
    pop.v.v local $digits$
not_prime:
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b tally
done:
    push.l.v $count$
    push.i 1000
    mul.i.v
    push.l.v $digits$
    push.i 1000
    mod.i.v
    add.v.v
    ret.v
