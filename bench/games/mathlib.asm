; A script file of twenty small helpers, as games keep their utilities: one block holds every
; function (the file's body branches over each one's code), each with a few locals. The main
; loop calls five of them; the recursive gcd runs millions of times. Returns the sum of what the
; helpers gave for 1..n.
== qel_Script_mathlib
.entry qel_Script_mathlib
    b def_clamp

.entry qel_Script_clamp args=3
    push.v arg #0
    pop.v.v local $v$
    push.v arg #1
    pop.v.v local $lo$
    push.v arg #2
    pop.v.v local $hi$
    push.l.v $v$
    push.l.v $lo$
    set.v.v lt
    bf clamp_high
    push.l.v $lo$
    ret.v
clamp_high:
    push.l.v $v$
    push.l.v $hi$
    set.v.v gt
    bf clamp_in
    push.l.v $hi$
    ret.v
clamp_in:
    push.l.v $v$
    ret.v
def_clamp:
    b def_lerp

.entry qel_Script_lerp args=3
    push.v arg #0
    pop.v.v local $a$
    push.v arg #1
    pop.v.v local $b$
    push.v arg #2
    pop.v.v local $t$
    push.l.v $a$
    push.l.v $b$
    push.l.v $a$
    sub.v.v
    push.l.v $t$
    mul.v.v
    add.v.v
    ret.v
def_lerp:
    b def_sign

.entry qel_Script_sign args=1
    push.v arg #0
    pop.v.v local $v$
    push.l.v $v$
    push.i.e 0
    set.i.v gt
    bf sign_low
    push.i.e 1
    conv.i.v
    ret.v
sign_low:
    push.l.v $v$
    push.i.e 0
    set.i.v lt
    bf sign_zero
    push.i.e -1
    conv.i.v
    ret.v
sign_zero:
    push.i.e 0
    conv.i.v
    ret.v
def_sign:
    b def_approach

.entry qel_Script_approach args=3
    push.v arg #0
    pop.v.v local $v$
    push.v arg #1
    pop.v.v local $target$
    push.v arg #2
    pop.v.v local $step$
    push.l.v $v$
    push.l.v $target$
    set.v.v lt
    bf approach_down
    push.l.v $v$
    push.l.v $step$
    add.v.v
    pop.v.v local $v$
    push.l.v $v$
    push.l.v $target$
    set.v.v gt
    bf approach_done
    push.l.v $target$
    ret.v
approach_down:
    push.l.v $v$
    push.l.v $step$
    sub.v.v
    pop.v.v local $v$
    push.l.v $v$
    push.l.v $target$
    set.v.v lt
    bf approach_done
    push.l.v $target$
    ret.v
approach_done:
    push.l.v $v$
    ret.v
def_approach:
    b def_wrap

.entry qel_Script_wrap args=3
    push.v arg #0
    pop.v.v local $v$
    push.v arg #1
    pop.v.v local $lo$
    push.v arg #2
    push.l.v $lo$
    sub.v.v
    pop.v.v local $span$
    push.l.v $v$
    push.l.v $lo$
    sub.v.v
    push.l.v $span$
    mod.v.v
    pop.v.v local $r$
    push.l.v $r$
    push.i.e 0
    set.i.v lt
    bf wrap_done
    push.l.v $r$
    push.l.v $span$
    add.v.v
    pop.v.v local $r$
wrap_done:
    push.l.v $lo$
    push.l.v $r$
    add.v.v
    ret.v
def_wrap:
    b def_min3

.entry qel_Script_min3 args=3
    push.v arg #0
    pop.v.v local $m$
    push.v arg #1
    pop.v.v local $b$
    push.v arg #2
    pop.v.v local $c$
    push.l.v $b$
    push.l.v $m$
    set.v.v lt
    bf min3_c
    push.l.v $b$
    pop.v.v local $m$
min3_c:
    push.l.v $c$
    push.l.v $m$
    set.v.v lt
    bf min3_done
    push.l.v $c$
    pop.v.v local $m$
min3_done:
    push.l.v $m$
    ret.v
def_min3:
    b def_max3

.entry qel_Script_max3 args=3
    push.v arg #0
    pop.v.v local $m$
    push.v arg #1
    pop.v.v local $b$
    push.v arg #2
    pop.v.v local $c$
    push.l.v $b$
    push.l.v $m$
    set.v.v gt
    bf max3_c
    push.l.v $b$
    pop.v.v local $m$
max3_c:
    push.l.v $c$
    push.l.v $m$
    set.v.v gt
    bf max3_done
    push.l.v $c$
    pop.v.v local $m$
max3_done:
    push.l.v $m$
    ret.v
def_max3:
    b def_sqr

.entry qel_Script_sqr args=1
    push.v arg #0
    pop.v.v local $v$
    push.l.v $v$
    push.l.v $v$
    mul.v.v
    ret.v
def_sqr:
    b def_dist2

.entry qel_Script_dist2 args=4
    push.v arg #2
    push.v arg #0
    sub.v.v
    pop.v.v local $dx$
    push.v arg #3
    push.v arg #1
    sub.v.v
    pop.v.v local $dy$
    push.l.v $dx$
    push.l.v $dx$
    mul.v.v
    push.l.v $dy$
    push.l.v $dy$
    mul.v.v
    add.v.v
    ret.v
def_dist2:
    b def_manhattan

.entry qel_Script_manhattan args=4
    push.v arg #2
    push.v arg #0
    sub.v.v
    call.i abs 1
    pop.v.v local $dx$
    push.v arg #3
    push.v arg #1
    sub.v.v
    call.i abs 1
    pop.v.v local $dy$
    push.l.v $dx$
    push.l.v $dy$
    add.v.v
    ret.v
def_manhattan:
    b def_snap

.entry qel_Script_snap args=2
    push.v arg #0
    pop.v.v local $v$
    push.v arg #1
    pop.v.v local $grid$
    push.l.v $v$
    push.l.v $v$
    push.l.v $grid$
    mod.v.v
    sub.v.v
    ret.v
def_snap:
    b def_inrange

.entry qel_Script_inrange args=3
    push.v arg #0
    pop.v.v local $v$
    push.l.v $v$
    push.v arg #1
    set.v.v lt
    bf inrange_high
    push.i.e 0
    conv.i.v
    ret.v
inrange_high:
    push.l.v $v$
    push.v arg #2
    set.v.v gt
    bf inrange_yes
    push.i.e 0
    conv.i.v
    ret.v
inrange_yes:
    push.i.e 1
    conv.i.v
    ret.v
def_inrange:
    b def_avg3

.entry qel_Script_avg3 args=3
    push.v arg #0
    push.v arg #1
    add.v.v
    push.v arg #2
    add.v.v
    pop.v.v local $sum$
    push.l.v $sum$
    push.i.e 3
    div.i.v
    ret.v
def_avg3:
    b def_gcd

.entry qel_Script_gcd args=2
    push.v arg #0
    pop.v.v local $a$
    push.v arg #1
    pop.v.v local $b$
    push.l.v $b$
    push.i.e 0
    set.i.v eq
    bf gcd_step
    push.l.v $a$
    ret.v
gcd_step:
    push.l.v $a$
    push.l.v $b$
    mod.v.v
    push.l.v $b$
    call.i qel_Script_gcd 2
    ret.v
def_gcd:
    b def_digitsum

.entry qel_Script_digitsum args=1
    push.v arg #0
    pop.v.v local $n$
    push.l.v $n$
    push.i.e 10
    set.i.v lt
    bf digitsum_more
    push.l.v $n$
    ret.v
digitsum_more:
    push.l.v $n$
    push.i.e 10
    mod.i.v
    pop.v.v local $d$
    push.l.v $d$
    push.l.v $n$
    push.l.v $d$
    sub.v.v
    push.i.e 10
    div.i.v
    call.i qel_Script_digitsum 1
    add.v.v
    ret.v
def_digitsum:
    b def_tri

.entry qel_Script_tri args=1
    push.v arg #0
    pop.v.v local $n$
    push.l.v $n$
    push.l.v $n$
    push.i.e 1
    add.i.v
    mul.v.v
    push.i.e 2
    div.i.v
    pop.v.v local $t$
    push.l.v $t$
    ret.v
def_tri:
    b def_mix

.entry qel_Script_mix args=2
    push.v arg #0
    pop.v.v local $a$
    push.v arg #1
    pop.v.v local $b$
    push.l.v $a$
    push.i.e 31
    mul.i.v
    push.l.v $b$
    add.v.v
    pop.v.v local $r$
    push.l.v $r$
    push.i 1000
    mod.i.v
    ret.v
def_mix:
    b def_cycle

.entry qel_Script_cycle args=2
    push.v arg #0
    pop.v.v local $i$
    push.v arg #1
    pop.v.v local $n$
    push.l.v $i$
    push.l.v $n$
    mod.v.v
    ret.v
def_cycle:
    b def_pingpong

.entry qel_Script_pingpong args=2
    push.v arg #0
    pop.v.v local $v$
    push.v arg #1
    pop.v.v local $len$
    push.l.v $v$
    push.l.v $len$
    push.i.e 2
    mul.i.v
    mod.v.v
    pop.v.v local $t$
    push.l.v $t$
    push.l.v $len$
    set.v.v gt
    bf pingpong_done
    push.l.v $len$
    push.i.e 2
    mul.i.v
    push.l.v $t$
    sub.v.v
    pop.v.v local $t$
pingpong_done:
    push.l.v $t$
    ret.v
def_pingpong:
    b def_hash2

.entry qel_Script_hash2 args=2
    push.v arg #0
    pop.v.v local $a$
    push.v arg #1
    pop.v.v local $b$
    push.l.v $a$
    push.i.e 31
    mul.i.v
    push.l.v $b$
    push.i.e 17
    mul.i.v
    add.v.v
    pop.v.v local $h$
    push.l.v $h$
    push.i 10007
    mod.i.v
    ret.v
def_hash2:
    exit.i

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.i.e 0
    pop.v.i local $total$
    push.i.e 1
    pop.v.i local $i$
each:
    push.l.v $i$
    push.l.v $n$
    set.v.v le
    bf finished
    push.l.v $i$
    push.i.e 1000
    mod.i.v
    push.i.e 1
    add.i.v
    push.l.v $i$
    push.i.e 7
    mul.i.v
    push.i.e 3
    add.i.v
    call.i qel_Script_gcd 2
    pop.v.v local $g$
    push.i.e 50
    conv.i.v
    push.i.e 0
    conv.i.v
    push.l.v $g$
    push.i.e 3
    mul.i.v
    push.i.e 5
    sub.i.v
    call.i qel_Script_clamp 3
    pop.v.v local $c$
    push.i.e 4
    conv.i.v
    push.i.e 25
    conv.i.v
    push.l.v $c$
    call.i qel_Script_approach 3
    pop.v.v local $s$
    push.i.e 20
    conv.i.v
    push.i.e 3
    conv.i.v
    push.l.v $i$
    call.i qel_Script_wrap 3
    pop.v.v local $w$
    push.l.v $total$
    push.l.v $g$
    add.v.v
    push.l.v $s$
    add.v.v
    push.l.v $w$
    add.v.v
    push.l.v $c$
    push.i.e 20
    sub.i.v
    call.i qel_Script_sign 1
    add.v.v
    pop.v.v local $total$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b each
finished:
    push.l.v $total$
    ret.v
