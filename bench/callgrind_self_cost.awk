# Self cost (Ir) of one callgrind profile part, per object and per function.
# Output lines: "object<TAB>Ir" and "function<TAB>object<TAB>Ir", tagged "ob" / "fn".
# Reads callgrind's format with compressed names ("fn=(12) name", later "fn=(12)").
function named(kind, rest,    id, name) {
    if (match(rest, /^\([0-9]+\)/)) {
        id = substr(rest, 2, RLENGTH - 2)
        name = substr(rest, RLENGTH + 2)
        if (name != "") names[kind, id] = name
        return names[kind, id]
    }
    return rest
}
/^ob=/  { ob = named("ob", substr($0, 4)); next }
/^cob=/ { named("ob", substr($0, 5)); next }
/^fn=/  { fn = named("fn", substr($0, 4)); next }
/^cfn=/ { named("fn", substr($0, 5)); next }
/^(fl|fi|fe)=/ { next }
/^cf[il]=/ { next }
# The cost line after calls= is the callee's inclusive cost, not the caller's own.
/^calls=/ { inclusive = 1; next }
/^[-+*0-9]/ {
    if (inclusive) { inclusive = 0; next }
    cost = (NF >= 2) ? $2 : 0
    obj_cost[ob] += cost
    fn_cost[fn "\t" ob] += cost
    next
}
END {
    for (o in obj_cost) printf "ob\t%s\t%d\n", o, obj_cost[o]
    for (f in fn_cost) printf "fn\t%s\t%d\n", f, fn_cost[f]
}
