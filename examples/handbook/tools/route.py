"""The handbook's route planner: two places in, the steps between them out."""


def route(start, end):
    return [start, end]
